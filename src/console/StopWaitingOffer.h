// The console's offer to stop waiting on a device: after an exchange has
// waited 3 s on one device step, a small window names the device and offers
// "Stop Waiting"; it closes when the step ends.
#pragma once

namespace Tessary {

// Installs the offer (exchange::installWaitOffer). Called once by the
// application.
void installStopWaitingOffer();

} // namespace Tessary
