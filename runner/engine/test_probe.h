#pragma once
// Test mode of the runner. When ORVANES_DESKTOP_PROBE names a file, the runner writes there what
// a test checks in-process: the display kind, the window's title bar (plain title or header bar
// with its title and close button), the window size, and the client's title, text and
// entry-point arguments, the boxes of its controls in window coordinates (so that a test clicks
// a control where it is) and the states of the fleet page's rows. From the time the client has
// loaded, it looks every 100 ms and writes the file again (whole, by renaming) whenever any of that
// changed, so a test waits for the state it expects instead of guessing how long rendering takes. A
// client that never finishes loading still gets the window facts written after 20 s. When
// ORVANES_DESKTOP_SCREENSHOT names a file too, an X11 screen shot is saved there as PNG with every
// write.
#include <gtk/gtk.h>

namespace orv::engine {

void testProbeWatch(GtkWidget* view);
void testProbeOnLoaded(GtkWidget* view);

}  // namespace orv::engine
