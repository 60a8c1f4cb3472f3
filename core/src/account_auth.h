// Sign-in to the account server through an identity provider: the account
// server starts the provider's sign-in and hands out the page the browser
// opens; the core polls the server once a second until the browser's answer
// arrives, then keeps the account's token as the app's sign-in.
#pragma once

namespace velmora::core {

void registerAccountAuthOperations();

} // namespace velmora::core
