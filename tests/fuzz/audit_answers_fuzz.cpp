// An audit server's answer to the question for a connection's record id,
// and the note body built from what the user typed.
#include "fuzz_support.h"

#include "models/audit_note.h"
#include "models/audit_query.h"

using namespace velmora;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString text = fuzz::textOf(data, size);
    try {
        if (const auto guid = auditGuidOfAnswer(text)) (void)auditNoteBody(*guid, text);
    } catch (const AuditAnswerError &) {
        // A failed attempt, as the query counts it.
    }
    return 0;
}
