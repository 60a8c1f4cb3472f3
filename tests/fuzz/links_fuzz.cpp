// Links of the app's scheme and command lines: the argument list a link
// turns into, the connection request read from an argument list, and the
// password-free text of a link for the log.
#include "fuzz_support.h"

#include "common/connect_entry.h"

#include <QStringList>

using namespace velmora;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString text = fuzz::textOf(data, size);
    (void)linkForLog(text);
    if (auto args = urlLinkToCmdArgs(text)) (void)parseConnectionArgs(*args);
    // As a command line, one argument per line.
    (void)parseConnectionArgs(text.split(QLatin1Char('\n')));
    return 0;
}
