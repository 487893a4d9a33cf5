#pragma once
// Test mode of the runner. When ORVANES_DESKTOP_PROBE names a file, the runner writes there, once
// the client has loaded (or after 20 s at the latest), what a test checks in-process: the display
// kind, the window's title bar (plain title or header bar with its title and close button), the
// window size, and the client's title, text and entry-point arguments. When
// ORVANES_DESKTOP_SCREENSHOT names a file too, an X11 screen shot is saved there as PNG first.
// ORVANES_DESKTOP_PROBE_DELAY_MS sets how long after loading the client is looked at (1500 ms).
#include <gtk/gtk.h>

namespace orv::engine {

void testProbeWatch(GtkWidget* view);
void testProbeOnLoaded(GtkWidget* view);

}  // namespace orv::engine
