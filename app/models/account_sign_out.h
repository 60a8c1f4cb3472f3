// The account server refused the saved sign-in (401 to the current user or
// to a pull of the books): the window forgets the account with its books and
// devices and tells the user once, however many requests were refused.
#pragma once

#include <qcoro/qcorotask.h>

namespace velmora {

class WindowStores;

QCoro::Task<void> signOutRefusedAccount(WindowStores &stores);

} // namespace velmora
