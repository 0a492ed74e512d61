// The renderer probe of start-up.
#pragma once

class QWidget;
class panoryx;

namespace Tessary {

// Probes the renderer with a connection attempt of up to a second, opens the
// renderer connection when it answers and sets the power state (1 when it
// answered, else 0). It runs as an exchange (no click starts another one
// meanwhile) while the window keeps painting; the attempt runs on a thread
// of its own (it touches nothing but its own socket). When the attempt takes
// longer than a moment, window is disabled until it ends, so that no control
// looks as if it could be used.
void probeRenderer(panoryx &model, QWidget *window);

} // namespace Tessary
