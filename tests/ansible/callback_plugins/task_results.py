# A stdout callback for the tests and the benchmark: writes every task's result per host, with
# the number of its play in the run (from 0), and the play's statistics, as one JSON document to
# the file named by ORVANES_TASK_RESULTS (ansible-core has no JSON callback of its own). Results
# pass through Ansible's own cleaning first, so no_log values are censored exactly as on the
# screen.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = '''
name: task_results
type: stdout
short_description: every task result as JSON in a file (tests)
description: Writes the results by task name, host and play to the file named by ORVANES_TASK_RESULTS.
'''

import json
import os

from ansible.plugins.callback import CallbackBase


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = 'stdout'
    CALLBACK_NAME = 'task_results'

    def __init__(self):
        super(CallbackModule, self).__init__()
        self.tasks = []
        self.play = -1

    def _add(self, result, **flags):
        res = self._clean_results_copy(result)
        res.update(flags)
        self.tasks.append({'task': result._task.get_name(), 'host': result._host.get_name(), 'play': self.play,
                           'result': res})

    def v2_playbook_on_play_start(self, play):
        self.play += 1

    def _clean_results_copy(self, result):
        res = dict(result._result)
        self._clean_results(res, result._task.action)
        return res

    def v2_runner_on_ok(self, result):
        self._add(result)

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self._add(result, failed=True)

    def v2_runner_on_skipped(self, result):
        self._add(result, skipped=True)

    def v2_runner_on_unreachable(self, result):
        self._add(result, unreachable=True)

    def v2_playbook_on_stats(self, stats):
        summary = dict((h, stats.summarize(h)) for h in sorted(stats.processed.keys()))
        with open(os.environ['ORVANES_TASK_RESULTS'], 'w') as f:
            json.dump({'tasks': self.tasks, 'stats': summary}, f, default=str)
