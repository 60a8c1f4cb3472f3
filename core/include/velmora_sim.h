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
 * type matches target: an app type, "main", "non-main" or "all". */
VELMORA_SIM_EXPORT void velmora_sim_inject_global_event(const char *target, const char *event_json);

/* The log of operations the app called: a JSON array of {"op", "args"}. */
VELMORA_SIM_EXPORT char *velmora_sim_operation_log(void);
VELMORA_SIM_EXPORT void velmora_sim_clear_operation_log(void);

VELMORA_SIM_EXPORT void velmora_sim_free(char *text);

#ifdef __cplusplus
}
#endif

#endif
