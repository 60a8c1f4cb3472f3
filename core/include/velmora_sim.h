/* Test hooks of the stand-in core. The app never calls these; tests and
 * tools find them by name like any other export. Texts returned by hooks are
 * malloc'd and released with velmora_sim_free. */
#ifndef VELMORA_SIM_H
#define VELMORA_SIM_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VELMORA_SIM_EXPORT __attribute__((visibility("default")))

/* The next call of the operation answers exactly this raw message (async and
 * stream: the posted message; sync: the [value, ok] record). Tagged JSON:
 * {"$bytes": base64}, {"$i32data": [..]}, {"$i64": n}, {"$f64": x}. */
VELMORA_SIM_EXPORT void velmora_sim_script_reply(const char *core_name, const char *raw_json);

/* Forgets every queued scripted reply. */
VELMORA_SIM_EXPORT void velmora_sim_clear_scripted_replies(void);

/* Posts each message of a JSON array to a port, in order, from a new core thread. */
VELMORA_SIM_EXPORT void velmora_sim_post_from_thread(int64_t port, const char *messages_json);

/* Sends a global event (a JSON object text) to the global streams whose app
 * type matches target: an app type, "main", "non-main" or "all"; an empty
 * target routes the event by its name as the core does. */
VELMORA_SIM_EXPORT void velmora_sim_inject_global_event(const char *target, const char *event_json);

/* The log of operations the app called: a JSON array of {"op", "args"}. */
VELMORA_SIM_EXPORT char *velmora_sim_operation_log(void);
VELMORA_SIM_EXPORT void velmora_sim_clear_operation_log(void);

/* The session operations the core received, as the file VELMORA_SIM_LOG
 * gets them: a JSON array of {"op", "args"}, secrets as "***". */
VELMORA_SIM_EXPORT char *velmora_sim_session_log(void);
VELMORA_SIM_EXPORT void velmora_sim_clear_session_log(void);

/* Adds or replaces a simulated peer (a JSON object with "id") in
 * sim-peers.json; its behaviour applies from the next connection. */
VELMORA_SIM_EXPORT bool velmora_sim_set_peer(const char *peer_json);

/* The path of sim-peers.json. */
VELMORA_SIM_EXPORT char *velmora_sim_peers_path(void);

/* The remote user moves the pointer to (x, y): the session gets "cursor_position". */
VELMORA_SIM_EXPORT bool velmora_sim_remote_pointer(const char *session_id, int32_t x, int32_t y);

/* The next frame of a display is announced as changed in these rectangles
 * instead of what the peer drew: a JSON list of [x, y, w, h] (integers, passed
 * on as they are, so a test can send rectangles outside the picture), or
 * null for an announcement without rectangles (the whole frame). The frame
 * comes at once. False for an unknown session or display, or another text. */
VELMORA_SIM_EXPORT bool velmora_sim_announce_frame_changes(const char *session_id, int32_t display,
                                                           const char *rects_json);

/* The peer drops a connected session ("Connection reset by peer"). */
VELMORA_SIM_EXPORT bool velmora_sim_peer_disconnect(const char *session_id);

/* The peer drops a connected session with a box of its own: a JSON object
 * whose "type", "title", "text" (texts) and "hasRetry" (bool) replace those
 * of the peer's drop box. False when the session is unknown or the text is
 * no object. */
VELMORA_SIM_EXPORT bool velmora_sim_peer_drop(const char *session_id, const char *box_json);

/* The peer sends a session event (a JSON object with "name") on the session's
 * stream. False when the session is unknown or the text is no such object. */
VELMORA_SIM_EXPORT bool velmora_sim_inject_session_event(const char *session_id, const char *event_json);

/* The core asks the app to re-authorise a member session: a msgbox of type
 * "orvo-reauthorize" on its stream. False when it is no open member session. */
VELMORA_SIM_EXPORT bool velmora_sim_member_reauthorize(const char *session_id);

/* What the simulated screen of a session has received: a JSON object with
 * "x", "y", "buttons", "relative_mouse_mode", "keys", "connected",
 * "shown_displays", "frames" (per display) and "fps"; "null" when unknown. */
VELMORA_SIM_EXPORT char *velmora_sim_session_screen(const char *session_id);

/* The core's own diagnostics (reported bad files, keychain backend, failed
 * requests): a JSON array of lines. */
VELMORA_SIM_EXPORT char *velmora_sim_core_log(void);
VELMORA_SIM_EXPORT void velmora_sim_clear_core_log(void);

/* Simulates a restart of the core: everything held in memory is dropped
 * (process environment, one-time password, incoming clients, HTTP outcomes,
 * secrets kept in memory only, the link listener and its socket file) and
 * the stores and the configuration are read again from $VELMORA_HOME. Open
 * global streams stay open. */
VELMORA_SIM_EXPORT void velmora_sim_restart_core(void);

/* Replaces $VELMORA_HOME/core-config.json with config_json (written as given,
 * so a malformed text tests the bad-file road) and reads it again. */
VELMORA_SIM_EXPORT void velmora_sim_set_core_config(const char *config_json);

/* Every later write to $VELMORA_HOME fails with the error number given, as
 * on a full disk (ENOSPC) or a read-only one (EROFS); 0 ends it. */
VELMORA_SIM_EXPORT void velmora_sim_fail_state_writes(int32_t error_number);

/* "secret-service" or "memory": where the keychain scope keeps secrets. */
VELMORA_SIM_EXPORT char *velmora_sim_keychain_backend(void);

/* The wording tables translate answers from: a JSON object of language code
 * ("en", "zh-tw") to an object of key to text. */
VELMORA_SIM_EXPORT char *velmora_sim_wording_tables(void);

/* What a session does when it gets its peer information: stores the peer
 * and puts it at the front of the recent list. */
VELMORA_SIM_EXPORT void velmora_sim_peer_connected(const char *peer_id, const char *username, const char *hostname,
                                                   const char *platform);

/* Simulated incoming clients of the connection manager. add: a client record
 * (JSON object; missing keys get defaults, "id" optional), posts
 * "add_connection" to the cm stream and answers the id (-1 for bad input).
 * update: merges fields (voice-call fields post "update_voice_call_state").
 * remove: the remote side ended it ("on_client_remove"; close drops it). */
VELMORA_SIM_EXPORT int64_t velmora_sim_cm_add_client(const char *client_json);
VELMORA_SIM_EXPORT bool velmora_sim_cm_update_client(int64_t id, const char *fields_json);
VELMORA_SIM_EXPORT bool velmora_sim_cm_remove_client(int64_t id, bool close);
/* The click-time stamp cmGetClickTime answers (ms since the epoch; 0 by default). */
VELMORA_SIM_EXPORT void velmora_sim_cm_set_click_time(double ms);

/* Raw output of terminal terminal_id of a session, as if its program wrote
 * it: posted as it is, in "data" events of at most 64 KiB, after the output
 * before it. False when the session has no such terminal open. */
VELMORA_SIM_EXPORT bool velmora_sim_terminal_output(const char *session_id, int32_t terminal_id, const char *bytes,
                                                    int64_t length);

/* The stamp of the latest local mouse input that mainGetMouseTime answers
 * (ms since the epoch; 0 by default, so nothing is held back). */
VELMORA_SIM_EXPORT void velmora_sim_set_mouse_time(double ms);

/* brisel_tarrow_clipboard_file_paths answers exactly this text (any text, so a
 * test can give a malformed one) instead of the desktop's clipboard; null
 * gives the clipboard back. */
VELMORA_SIM_EXPORT void velmora_sim_set_clipboard_file_paths(const char *raw_text);

/* Appends one entry, as given (any JSON value, so also a malformed device),
 * to the trusted devices in core-state.json. False when it is no JSON. */
VELMORA_SIM_EXPORT bool velmora_sim_add_trusted_device(const char *device_json);

VELMORA_SIM_EXPORT void velmora_sim_free(char *text);

#ifdef __cplusplus
}
#endif

#endif
