/* The C interface between the app and the core library liblibvelmora.
 *
 * The app never links against the core: it looks every symbol up by name in
 * the running process (the host has loaded the core with global symbols).
 *
 * Ownership:
 *  - Argument records made by the new_* constructors belong to the core once
 *    they are passed to an operation; the core frees them.
 *  - A posted message belongs to the core; the post function must copy what
 *    it needs before it returns.
 *  - A WireSyncReturn belongs to the app until it calls free_WireSyncReturn,
 *    exactly once.
 */
#ifndef VELMORA_CORE_H
#define VELMORA_CORE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VELMORA_EXPORT __attribute__((visibility("default")))

/* ---- pixel-buffer textures ------------------------------------------------ */

/* The sink the core draws a display into: the address the app registers for
 * a display's pixel-buffer texture (session_register_pixelbuffer_texture;
 * 0 withdraws it). The core calls on_frame from a thread of its own with
 * BGRA rows, read only during the call. A sink holds at most one frame that
 * the app has not taken yet: on_frame answers false and takes nothing while
 * one is waiting. Once a withdrawal has returned, the core no longer calls
 * the sink. */
typedef struct VelmoraPixelbufferSink {
    void *context;
    bool (*on_frame)(void *context, const uint8_t *bgra, size_t width, size_t height, size_t stride);
} VelmoraPixelbufferSink;

/* ---- argument records ---------------------------------------------------- */

typedef struct wire_uint_8_list {
    uint8_t *ptr;
    int32_t len;
} wire_uint_8_list;

typedef struct wire_StringList {
    wire_uint_8_list **ptr;
    int32_t len;
} wire_StringList;

typedef struct wire_int_32_list {
    int32_t *ptr; /* 4-byte aligned */
    int32_t len;
} wire_int_32_list;

/* ---- reply values -------------------------------------------------------- */

typedef enum CoreValueKind {
    CORE_VALUE_NULL = 0,
    CORE_VALUE_BOOL = 1,
    CORE_VALUE_I32 = 2,
    CORE_VALUE_I64 = 3,
    CORE_VALUE_F64 = 4,
    CORE_VALUE_TEXT = 5,    /* UTF-8, len bytes, not NUL-terminated */
    CORE_VALUE_LIST = 6,    /* len items */
    CORE_VALUE_BYTES = 7,   /* typed byte data, len bytes */
    CORE_VALUE_I32_DATA = 8 /* typed signed 32-bit data, len elements */
} CoreValueKind;

typedef struct CoreValue CoreValue;
struct CoreValue {
    int32_t kind; /* a CoreValueKind */
    int64_t len;
    union {
        bool b;
        int32_t i32;
        int64_t i64;
        double f64;
        char *text;
        CoreValue *items;
        uint8_t *bytes;
        int32_t *i32s;
    } as;
};

/* Posts a message to a reply port; answers true when the port took it. */
typedef bool (*VelmoraPostFunction)(int64_t port, CoreValue *message);

/* A sync result: a CoreValue list [value, ok]. */
typedef CoreValue *WireSyncReturn;

/* ---- support exports ----------------------------------------------------- */

VELMORA_EXPORT void store_post_function(VelmoraPostFunction post);
VELMORA_EXPORT void free_WireSyncReturn(WireSyncReturn value);
VELMORA_EXPORT wire_uint_8_list *new_uint_8_list_0(int32_t len);
VELMORA_EXPORT wire_StringList *new_StringList_0(int32_t len);
VELMORA_EXPORT wire_int_32_list *new_int_32_list_0(int32_t len);

/* The current frame of a session's display, valid and unchanged until
 * session_next_rgba for that display; null when there is none.
 * session_id: NUL-terminated 36-character UUID text owned by the caller. */
VELMORA_EXPORT const uint8_t *session_get_rgba(const char *session_id, size_t display);

/* ---- exports the host calls directly -------------------------------------- */

VELMORA_EXPORT void velmora_core_main(void);
/* True when no remote connection or file-transfer window is open. */
VELMORA_EXPORT bool brisel_tarrow_update_ready(void);
VELMORA_EXPORT void handle_applicationShouldOpenUntitledFile(void);
/* JSON array text of the local clipboard's file paths (malloc'd; the caller
 * frees it), or null when there are none. */
VELMORA_EXPORT char *brisel_tarrow_clipboard_file_paths(void);
/* The stand-in only (a real core reads the clipboard itself): the host gives
 * the reader of the desktop's clipboard, called on the thread that calls
 * brisel_tarrow_clipboard_file_paths; it answers like that export. The host
 * looks it up by name and goes without it when it is missing. */
VELMORA_EXPORT void velmora_standin_set_clipboard_file_reader(char *(*reader)(void));
/* The stand-in only: the host calls it once the app has ended, before the
 * process's static objects go. Open sessions close, and the core thread ends
 * once it has answered what was asked so far; nothing asked later is answered
 * (sync operations still answer). The host looks it
 * up by name and goes without it when it is missing. */
VELMORA_EXPORT void velmora_standin_end(void);

/* ---- the operations ------------------------------------------------------- */

#include "velmora_core_ops.h" /* generated from core/operations.tsv */

#ifdef __cplusplus
}
#endif

#endif /* VELMORA_CORE_H */
