#!/usr/bin/env node
// Checks answers of the running service against the OpenAPI document.
//
//   node validate-answers.mjs OPENAPI.yaml ANSWERS.jsonl [CACHE.json]
//
// With CACHE.json the parsed document is kept there (keyed by the YAML text's hash) for the next
// run: parsing the YAML took most of a run's time, and the end-to-end tests run this once each.
// ANSWERS.jsonl holds one answer per line: {"method", "path", "status", "contentType", "body"}.
// For each answer the route is found by its path template and method; the status must be one
// the route documents (404 "Route not found" and 400 "Bad Request" come from the HTTP layer
// for any path, and are only checked for their plain text); a JSON body must match the
// schema of that status and media type, with its keys in the order the record's x-key-order
// lists. Prints one line per problem and exits with 1 when there is any.
// (400, 408, 431 in plain text and 413 are the HTTP layer's answers for any route.)
import { createHash } from 'node:crypto';
import { readFileSync, renameSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'package.json'));
const Ajv2020 = require('ajv/dist/2020').default;
const addFormats = require('ajv-formats');

const [docPath, answersPath, cachePath] = process.argv.slice(2);

function loadDoc() {
  const text = readFileSync(docPath, 'utf8');
  const key = createHash('sha256').update(text).digest('hex');
  if (cachePath) {
    try {
      const cached = JSON.parse(readFileSync(cachePath, 'utf8'));
      if (cached.key === key) return cached.doc;
    } catch {
      // No cache yet, or one being replaced: parse the YAML.
    }
  }
  const doc = require('yaml').parse(text);
  if (cachePath) {
    // Written aside and renamed, so a concurrent run reads either the old file or the whole new one.
    const aside = `${cachePath}.${process.pid}`;
    writeFileSync(aside, JSON.stringify({ key, doc }));
    renameSync(aside, cachePath);
  }
  return doc;
}
const doc = loadDoc();

const ajv = new Ajv2020({ strict: false, allErrors: true });
addFormats(ajv);
// Record keys appear in the order the record writes them.
ajv.addKeyword({
  keyword: 'x-key-order',
  type: 'object',
  schemaType: 'array',
  validate: function keyOrder(order, data) {
    let last = -1;
    for (const k of Object.keys(data)) {
      const i = order.indexOf(k);
      if (i < 0) continue;
      if (i < last) {
        keyOrder.errors = [{ keyword: 'x-key-order', message: `key "${k}" out of order (expected ${order.join(', ')})`, params: {} }];
        return false;
      }
      last = i;
    }
    return true;
  },
});
ajv.addSchema({ $id: 'openapi', components: doc.components });

const resolve = (obj) => {
  while (obj && obj.$ref) {
    const parts = obj.$ref.replace(/^#\//, '').split('/');
    obj = parts.reduce((o, p) => o[p], doc);
  }
  return obj;
};
const rebase = (schema) => JSON.parse(JSON.stringify(schema).replaceAll('"$ref":"#/', '"$ref":"openapi#/'));

const routes = Object.entries(doc.paths).map(([tmpl, item]) => ({
  tmpl,
  item,
  re: new RegExp('^' + tmpl.replace(/[.*+?^$()|[\]\\]/g, '\\$&').replace(/\{[^}]+\}/g, '[^/]+') + '$'),
}));

const validators = new Map();
function validatorFor(key, schema) {
  if (!validators.has(key)) validators.set(key, ajv.compile(rebase(schema)));
  return validators.get(key);
}

const problems = [];
const lines = readFileSync(answersPath, 'utf8').split('\n').filter((l) => l.trim());
for (const line of lines) {
  const a = JSON.parse(line);
  const where = `${a.method} ${a.path} -> ${a.status}`;
  const method = a.method.toLowerCase();
  if (method === 'options' || method === 'head') continue;
  const ctype = (a.contentType || '').split(';')[0].trim().toLowerCase();
  if (a.status === 404 && ctype.startsWith('text/plain')) {
    if (a.body !== 'Route not found') problems.push(`${where}: 404 body is not "Route not found"`);
    continue;
  }
  // The HTTP layer's own answers for any route: malformed request, timeout, body or header too large.
  if ([400, 408, 431].includes(a.status) && ctype.startsWith('text/plain')) continue;
  if (a.status === 413) continue;
  let p = a.path.split('?')[0];
  const m = /^\/api\/v([^/]*)(\/.*)?$/.exec(p);
  // Paths outside the API prefix are checked when the document describes them (/metrics).
  const outside = m ? undefined : routes.find((r) => !r.tmpl.startsWith('/api/') && r.re.test(p));
  if (!m && !outside) continue;  // not part of the API
  let route = outside;
  if (m && ['1', '1.0', '1.00'].includes(m[1])) {
    p = '/api/v1' + (m[2] || '');
    route = routes.find((r) => r.re.test(p));
  }
  let op = route && route.item[method];
  let responses;
  if (!op) {
    // Another API version, or a path outside the document: only an error record is right.
    if (a.status >= 200 && a.status < 300) {
      problems.push(`${where}: success for a route the document does not have`);
      continue;
    }
    responses = { 401: doc.components.responses.Unauthorized, 500: doc.components.responses.Error };
  } else {
    responses = op.responses;
  }
  const rsp = resolve(responses[String(a.status)] || responses.default);
  if (!rsp) {
    problems.push(`${where}: status not documented for ${route ? route.tmpl : p}`);
    continue;
  }
  if (!rsp.content) continue;
  const media = rsp.content[ctype];
  if (!media) {
    problems.push(`${where}: content type "${ctype}" not documented (${Object.keys(rsp.content).join(', ')})`);
    continue;
  }
  if (!media.schema) continue;
  let data;
  if (ctype === 'application/json') {
    try {
      data = JSON.parse(a.body);
    } catch {
      problems.push(`${where}: body is not JSON`);
      continue;
    }
  } else if (ctype.startsWith('text/')) {
    data = a.body;
  } else {
    continue;
  }
  const key = `${route ? route.tmpl : '*'} ${method} ${a.status} ${ctype}`;
  const validate = validatorFor(key, media.schema);
  if (!validate(data)) {
    for (const e of validate.errors.slice(0, 5))
      problems.push(`${where}: ${e.instancePath || '(body)'} ${e.message}`);
  }
}
for (const p of problems) console.log(p);
process.exit(problems.length ? 1 : 0);
