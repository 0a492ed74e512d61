// The renderer probe of start-up.
#pragma once

class QWidget;
class panoryx;

namespace Tessary {

// Probes the renderer with a connection attempt of up to a second, opens the
// renderer connection when it answers and sets the power state (1 when it
// answered, else 0). It returns at once and runs as an exchange (the model's
// busy state is held until it ends, so no click starts another one): the
// attempt and the connection are a job on the model's device thread. When
// the attempt takes longer than a moment, window is disabled until it ends,
// so that no control looks as if it could be used. The probe belongs to
// window: it ends with it.
void probeRenderer(panoryx &model, QWidget *window);

} // namespace Tessary
