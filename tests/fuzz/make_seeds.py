#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (corpus/<target>/seed-*).

The seeds are real messages: what the stand-in core posts and a simulated
peer reports, what sub windows send the main window, links, stored frames and
the stand-in's own files. Beside them, crash-* files hold inputs that once
crashed a decoder (REGRESSIONS below); inputs a fuzzer finds later are copied
in by hand under the same prefix and are not touched here. Run it again after
changing a seed below.
"""
import json
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


# ---- native messages in the byte layout of fuzz_support.h --------------------
class I32(int):
    pass


class I64(int):
    pass


class Bytes(bytes):
    pass


class I32Data(list):
    pass


def wire(v):
    if v is None:
        return b"\x00"
    if isinstance(v, bool):
        return b"\x01" + bytes([1 if v else 0])
    if isinstance(v, I64):
        return b"\x03" + struct.pack("<q", v)
    if isinstance(v, int):
        return b"\x02" + struct.pack("<i", v)
    if isinstance(v, float):
        return b"\x04" + struct.pack("<d", v)
    if isinstance(v, str):
        b = v.encode()
        assert len(b) < 256, "texts of the byte layout are at most 255 bytes"
        return b"\x05" + bytes([len(b)]) + b
    if isinstance(v, Bytes):
        return b"\x07" + struct.pack("<H", len(v)) + bytes(v)
    if isinstance(v, I32Data):
        return b"\x08" + bytes([len(v)]) + b"".join(struct.pack("<i", x) for x in v)
    if isinstance(v, list):
        return b"\x06" + bytes([len(v)]) + b"".join(wire(x) for x in v)
    raise TypeError(v)


def j(v):
    return json.dumps(v, separators=(",", ":"))


DISPLAYS = [{"x": 0, "y": 0, "width": 1280, "height": 720, "cursor_embedded": 0,
             "original_width": 1280, "original_height": 720}]
TWO_DISPLAYS = DISPLAYS + [{"x": 1280, "y": 0, "width": 1920, "height": 1080, "cursor_embedded": 1,
                            "original_width": 3840, "original_height": 2160, "scaled_width": 1920}]
FEATURES = {"privacy_mode": False, "game_mode": True, "auto_game_view": True}
RESOLUTIONS = {"resolutions": [{"width": 1920, "height": 1080}, {"width": 1280, "height": 720}]}
ADDITIONS = {"is_installed": True, "brisel_mac_game_input": True}
PEER_INFO = {"name": "peer_info", "version": "1.4.6", "username": "sim", "hostname": "simhost",
             "platform": "Windows", "sas_enabled": "false", "current_display": "0",
             "displays": j(DISPLAYS), "features": j(FEATURES), "resolutions": j(RESOLUTIONS),
             "platform_additions": j(ADDITIONS)}
SMALL_PEER_INFO = {"name": "peer_info", "platform": "Linux", "current_display": "0",
                   "displays": j([{"x": 0, "y": 0, "width": 64, "height": 48}]), "features": "{}"}
SWITCH = {"name": "switch_display", "display": "0", "x": "0", "y": "0", "width": "1280", "height": "720",
          "cursor_embedded": "0", "original_width": "1280", "original_height": "720",
          "resolutions": j([{"width": 1280, "height": 720}])}

SESSION_EVENTS = [
    PEER_INFO,
    {**PEER_INFO, "displays": j(TWO_DISPLAYS), "current_display": "1", "platform": "Mac OS"},
    SWITCH,
    {"name": "sync_peer_info", "displays": j(TWO_DISPLAYS)},
    {"name": "sync_peer_info", "displays": "[]"},
    {"name": "sync_platform_additions", "platform_additions": j({"velmora_virtual_displays": [1, 2]})},
    {"name": "sync_platform_additions", "platform_additions": ""},
    {"name": "follow_current_display", "display_idx": "1"},
    {"name": "connection_ready", "secure": "true", "direct": "true", "stream_type": "TCP"},
    {"name": "permission", "keyboard": "true", "clipboard": "true", "audio": "true", "file": "true"},
    {"name": "permission", "keyboard": "false"},
    {"name": "msgbox", "type": "connecting", "title": "Connecting...", "text": "Connecting to the remote desktop...",
     "link": "", "hasRetry": ""},
    {"name": "msgbox", "type": "error", "title": "Connection Error", "text": "Connection reset by peer", "link": "",
     "hasRetry": "true"},
    {"name": "toast", "type": "info", "text": "hello", "dur_msec": "2000"},
    {"name": "cursor_id", "id": "1"},
    {"name": "cursor_position", "x": "10", "y": "20"},
    {"name": "update_quality_status", "speed": "1.2 MB/s", "fps": j({"0": 30}), "delay": "12",
     "target_bitrate": "4000", "codec_format": "H264", "chroma": "4:2:0"},
    {"name": "connection_route", "connected": "true", "node": "relay-a", "endpoint": "sim", "previous": ""},
    {"name": "update_block_input_state", "input_state": "on"},
    {"name": "update_privacy_mode"},
    {"name": "record_status", "start": "true"},
    {"name": "game_mode", "request": "1", "enabled": "true", "reason": "sim-backend"},
    {"name": "chat_server_mode", "id": "3", "text": "hi"},
    {"name": "chat_client_mode", "text": "hi"},
    {"name": "terminal_response", "terminal_id": 1, "type": "data", "data": "aGk="},
    {"name": "set_multiple_windows_session", "windows_sessions": j([{"sid": "1", "name": "a"}])},
    {"name": "sync_peer_option", "k": "view-only", "v": "Y"},
    {"name": "use_texture_render", "v": "N"},
    {"name": "fingerprint", "fingerprint": "ab:cd"},
    {"name": "brisel_paste_files", "paths": j(["/tmp/a.txt"])},
    {"name": "portable_service_running", "running": "true"},
    {"name": "cancel_msgbox", "tag": "x"},
]

CACHED = {"updatePrivacyMode": {}, "peerInfo": {k: v for k, v in PEER_INFO.items() if k != "resolutions"},
          "lastCursorId": {"id": "1"}, "permissions": {"keyboard": True, "clipboard": False},
          "secure": True, "direct": False, "streamType": "TCP"}

CONNECT = {"id": "123456789", "isFileTransfer": False, "isViewCamera": False, "isTerminal": False,
           "isTcpTunneling": False, "isRDP": False, "password": None, "isSharedPassword": None,
           "forceRelay": None, "connToken": None}
MONITOR = {"window_id": 1, "peer_id": "123456789", "display": 1, "display_count": 2, "window_type": 1,
           "screen_rect": {"l": 0, "t": 0, "r": 1920, "b": 1080}}
MAIN_MESSAGES = [
    "@connect\n" + j(CONNECT),
    "@connect\n" + j({**CONNECT, "isFileTransfer": True, "password": "pw", "connToken": "t"}),
    "@show\n" + j({"id": 1}),
    "@hide\n" + j({"id": 1}),
    "@bump_mouse\n" + j({"dx": 3, "dy": -2}),
    "open_monitor_session\n" + j(MONITOR),
    "remote_window_coords\n1",
    "move_tab_to_new_window\n1,123456789,6f1c7a9e-3b1d-4e7a-9c1e-2b5d8f0a4c3e,RemoteDesktop",
    "get_screen_list\n",
    "main_window_on_top\n",
    "refresh_current_user\n",
]

REMOTE_MESSAGES = [
    "new_remote_desktop\n" + j({"type": 1, "id": "900000001", "display": 1,
                                "screen_rect": {"l": 0, "t": 0, "r": 1920, "b": 1080}}),
    "new_remote_desktop\n" + j({"type": 1, "id": "900000002", "password": "pw", "forceRelay": True,
                                "session_id": "6f1c7a9e-3b1d-4e7a-9c1e-2b5d8f0a4c3e", "displays": [0, 1]}),
    "active_session\n900000001",
    "active_display_session\n" + j({"id": "900000001", "display": 1}),
    "get_remote_list\n",
    "get_session_id_list\n",
    "get_cached_session_data\n" + j({"id": "900000001", "close": False}),
    "remote_window_coords\n",
    "set_fullscreen\ntrue",
    "@orvo_reauthorize_progress\n" + j({"peer_id": "900000001", "state": "start"}),
]

# Session window arguments as the main window writes them, odd ones, and
# "connect" messages (the target reads each text as both).
SESSION = "6f1c7a9e-3b1d-4e7a-9c1e-2b5d8f0a4c3e"
WINDOW_ARGS = [
    j({"type": 1, "id": "p", "password": None, "forceRelay": None}),
    j({"type": 1, "id": "p", "password": "pw", "forceRelay": True, "switch_uuid": "u", "isSharedPassword": False}),
    j({"type": 1, "id": "p", "tab_window_id": 3, "session_id": SESSION}),
    j({"type": 1, "id": "p", "tab_window_id": 4, "display": -1, "displays": [0, 1, 2],
       "screen_rect": {"l": 1920.0, "t": 0.0, "r": 3840.0, "b": 1080.0}}),
    j({"type": 2, "id": "m1", "password": "orvo-launch:two", "connToken": None, "dropped_files": ["/tmp/b"],
       "dock": True}),
    j({"type": 4, "id": "p", "password": "pw", "forceRelay": True, "switch_uuid": "u", "isRDP": True,
       "isSharedPassword": False, "connToken": "t"}),
    j({"type": 5, "id": "p", "password": None, "forceRelay": None, "isSharedPassword": None, "connToken": None,
       "terminalId": 7}),
    j({"type": 3, "id": "p", "screen_rect": {"x": 0}, "windowId": 2}),
    j({"id": "p", "displays": [0, "1"], "session_id": "sid", "display": 2147483648}),
    j(CONNECT),
    j({**CONNECT, "isTcpTunneling": True, "isRDP": True, "password": "pw", "forceRelay": True}),
    "[" * 5000 + "]" * 5000,
]

LINKS = [
    "velmora://123456789?password=secret",
    "velmora://123456789/r",
    "velmora://connection/new/123456789?password=x&relay=1",
    "velmora://file-transfer/123456789?key=abc",
    "velmora://terminal-admin/123456789",
    "velmora://",
    "velmora:///",
    "velmora://config/x",
    "velmora://123 456 789?password=secret",
    "--connect\n123456789\n--relay",
    "--terminal-admin\n123456789\n--password\npw",
    "--rdp\n123\n--switch_uuid\n6f1c7a9e-3b1d-4e7a-9c1e-2b5d8f0a4c3e",
]

FRAMES = [
    j({"width": 1280.0, "height": 720.0, "offsetWidth": 100.0, "offsetHeight": 50.0, "isMaximized": False,
       "isFullscreen": False}),
    j({"width": None, "height": None, "offsetWidth": None, "offsetHeight": None, "isMaximized": True,
       "isFullscreen": None}),
    '{"width":800,"height":600.0,"offsetWidth":0.0,"offsetHeight":0.0,"isMaximized":false,"isFullscreen":false}',
]

DEMO_PEER = {"id": "123456789", "password": "Abcdefgh", "platform": "Windows", "version": "1.4.6",
             "hostname": "simhost", "username": "sim",
             "displays": [{"x": 0, "y": 0, "width": 1280, "height": 720}],
             "wrong_password_first": False, "two_factor": False, "disconnect_after_seconds": 0, "offline": False}
SIM_PEERS = [
    json.dumps([DEMO_PEER], indent=2),
    j({"peers": [DEMO_PEER, {**DEMO_PEER, "id": "222", "password": "", "platform": "Linux",
                             "displays": [{"x": 0, "y": 0, "width": 1280, "height": 720},
                                          {"x": 1280, "y": 0, "width": 1920, "height": 1080}],
                             "features": FEATURES, "resolutions": RESOLUTIONS["resolutions"],
                             "platform_additions": ADDITIONS, "keyboard_modes": ["map"], "fps": 0,
                             "two_factor": True, "two_factor_code": "654321"}]}),
    # The picture's fields: display scales, every display at once, the
    # cursor's hot spot and the remote user's pointer moves (out of order).
    j([{**DEMO_PEER, "id": "333", "platform": "Linux", "current_display": -1,
        "displays": [{"x": 0, "y": 0, "width": 2560, "height": 1440, "scale": 2},
                     {"x": 1280, "y": 0, "width": 1920, "height": 1080, "scale": 1.25}],
        "cursor_hotspot": {"x": 31, "y": 0},
        "pointer_moves": [{"x": 300, "y": 200, "after_ms": 2500}, {"x": -5, "y": 1 << 20, "after_ms": 0},
                          {"x": 10, "y": 10}]},
       {**DEMO_PEER, "id": "444", "platform": "Mac OS", "current_display": 1,
        "displays": [{"x": 0, "y": 0, "width": 1440, "height": 900, "scale": 8},
                     {"x": 1440, "y": 0, "width": 64, "height": 48}],
        "cursor_hotspot": {"x": 0, "y": 31}, "pointer_moves": []},
       {**DEMO_PEER, "id": "555", "current_display": 2, "cursor_hotspot": {"x": 32, "y": -1},
        "displays": [{"x": 0, "y": 0, "width": 800, "height": 600, "scale": 0.5}],
        "pointer_moves": [{"x": "1", "y": 2, "after_ms": -1}, 7]},
       {**DEMO_PEER, "id": "666", "current_display": -2, "cursor_hotspot": [1, 2],
        "displays": [{"x": 0, "y": 0, "width": 800, "height": 600, "scale": "HUGE"}],
        "pointer_moves": {"x": 1}}]).replace('"HUGE"', "1e309"),
]

CORE_CONFIG = [
    json.dumps({"edition": {"outgoing_only": True, "incoming_only": False, "custom_client": False,
                            "disable_ab": False, "disable_account": False, "disable_group_panel": False,
                            "disable_settings": False},
                "buildin_options": {"main-window-always-on-top": "N"}, "fixed_options": [], "online_ids": [],
                "lan_peers": [], "local_displays": [{"x": 0, "y": 0, "w": 1920, "h": 1080}],
                "software_update_url": ""}, indent=2),
    j({"edition": {"outgoing_only": False}, "online_ids": ["111"], "http_timeout_ms": 500,
       "lan_peers": [{"id": "333", "username": "u", "hostname": "h", "platform": "Linux"}]}),
]

OPTION_FILES = [
    j({"custom-rendezvous-server": "", "api-server": "http://127.0.0.1:21114", "lang": "en"}),
    j({"123456789": {"view-only": "Y", "wm_outgoing_RemoteDesktop": FRAMES[0]}}),
]

# Terminal output: the first byte chooses where the rest is cut into events.
TERMINAL_OUTPUT = [
    "\x07$ ls\r\n\x1b[1;32mbin\x1b[0m  \x1b[34mdocs\x1b[0m\r\n",
    "\x05\x1b]52;c;aGVsbG8=\x07\x1b]52;pc;aGk=\x1b\\\x1b]52;c;?\x07",
    "\x03\x1b[?1049h\x1b[?1000;1006;2004h\x1b[2J\x1b[H\u4e2d\u6587\x1b[3J\x1b[!p\x1bc",
    "\x02\x1b[c\x1b[6n\x1b[>c\x1b]0;title\x07\x1b]8;;http://x\x07link\x1b]8;;\x07",
]

ORVO_ANSWERS = [
    j({"code": 200, "message": "ok", "reason": None,
       "data": {"computers": [{"computerId": 11, "number": "PC-11", "name": "A", "alias": "Studio",
                               "expiresAt": "2027-01-01T00:00:00Z", "state": "running", "message": "",
                               "canConnect": True, "canRepair": True}],
                "account": {"name": "Ada"}}}),
    j({"code": 401, "message": "登入已失效，請重新登入", "reason": "expired", "data": None}),
    j({"status": 2}),
    j({"code": 200, "data": {"status": "authenticated", "state": "s"}}),
    "orvo.sid.user=v1; Path=/; HttpOnly; Max-Age=600; Secure\nother.user=b; Domain=orvo.invalid; Path=/; HttpOnly",
    "orvo.sid.user=v2; Path=/; HttpOnly; Expires=Wed, 01 Jan 2098 00:00:00 GMT",
    j({"base": "https://member.orvo.invalid", "cookie": "orvo.sid.user=v", "expires": "2098-01-01T00:00:00.000Z",
       "account": "Ada", "syncedAt": "2026-12-01T00:00:00.000Z",
       "computers": [{"computerId": 11, "name": "A", "canConnect": True}, {"computerId": "12"}]}),
    "<html>bad gateway</html>",
    "https://member.orvo.invalid/login/line-qr/phone.html#" + "ab" * 32,
    '{"code":200,"data":' + "[" * 5000 + "]" * 5000 + '}',
]

AB_ANSWERS = [
    "200\n" + j({"guid": "p-ann"}),
    "200\n" + j({"total": 250, "data": [{"guid": "g", "name": "Team", "owner": "boss", "rule": 2, "note": "n",
                                         "info": {"password": "pw"}}]}),
    "200\n" + j({"total": 1, "data": [{"id": "100", "alias": "Desk", "tags": ["Office"], "same_server": True}]}),
    "200\n" + j([{"name": "Office", "color": 4294198070}, {"name": "Lab", "color": "red"}]),
    "200\n",
    "500\n",
    "400\n" + j({"error": "No permission"}),
    "200\nnot json",
    "401\n" + j({"error": None}),
    "200\n" + j({"total": "3", "data": [5, None, {"note": 5}]}),
    # The caches kept between starts.
    "200\n" + j({"access_token": "d", "ab_entries": [
        {"guid": "g", "name": "Team", "tags": ["Office", 7], "peers": [{"id": "100", "tags": ["Office"]}],
         "tag_colors": j({"Office": 4294198070})},
        {"guid": "", "name": "Legacy address book", "peers": [{"id": "200"}]},
        {"guid": "x", "name": "Bad", "peers": [5]}]}),
    "200\n" + j({"access_token": "d", "device_groups": [{"name": "Lab"}],
                 "users": [{"name": "ann", "status": 1}], "peers": [{"id": "300", "login_name": "ann"}]}),
    "200\n" + j({"ab_entries": [{"guid": "g", "name": "T", "tag_colors": "[1]"}], "users": [5]}),
]

AUDIT_ANSWERS = [
    j("conn-1-0a1b2c3d"),
    "",
    j(""),
    "null",
    "not json",
    j({"guid": "g"}),
    j(["g"]),
    '"\\ud800 broken"',
    "  " + j("gu\u00efd \u4e2d") + "\n",
    "[" * 5000 + "]" * 5000,
]

# Link-socket lines: the first character is the size of the pieces the
# sender writes in (its byte value + 1).
LINK_LINES = [
    "\x00velmora://123456789\n",
    "\x03velmora://123456789?password=secret\nextra",
    "\xffvelmora://connection/new/123456789?relay=1\n",
    "\x00" + "a" * 9000,
    "\x01velmora://1\x01\x02\n",
    "\x07\xc3\x28velmora\n",
    "\x00\n",
]


def http(method, target, body="", headers=()):
    head = [f"{method} {target} HTTP/1.1", "Host: 127.0.0.1"] + list(headers)
    if body or method in ("POST", "PUT"):
        head.append("Content-Type: application/json")
        head.append(f"Content-Length: {len(body.encode())}")
    return "\r\n".join(head) + "\r\n\r\n" + body


BEARER = "Authorization: Bearer {token}"
# Requests as the app and the browser send them; the first character picks
# the service: "a" the account server, anything else ("m") the member service.
DEMO_REQUESTS = [
    "m" + http("POST", "/user/login", j({"email": "m@example.com", "password": "m-pass"})),
    "m" + http("GET", "/api/remote/computers", headers=["Cookie: orvo.sid.user=0123"]),
    "m" + http("POST", "/api/line/qr/native-create",
               j({"client_id": "brisel-macos", "state": "s", "code_challenge": "c", "code_challenge_method": "S256"})),
    "m" + http("POST", "/api/line/qr/native-status",
               j({"client_id": "brisel-macos", "device_code": "d", "state": "s", "code_verifier": "v"})),
    "m" + http("GET", "/login/line-qr/phone.html"),
    "a" + http("POST", "/api/login", j({"type": "account", "username": "ann", "password": "ann-pass"})),
    "a" + http("POST", "/api/login", j({"type": "email_code", "secret": "x", "verificationCode": "123456"})),
    "a" + http("POST", "/api/currentUser", headers=[BEARER]),
    "a" + http("POST", "/api/ab/peers?ab=book-ann&current=1&pageSize=100", headers=[BEARER]),
    "a" + http("POST", "/api/ab/peers?ab=book-ann&current=9223372036854775807&pageSize=1000", headers=[BEARER]),
    "a" + http("POST", "/api/ab/shared/profiles?current=1&pageSize=20", headers=[BEARER]),
    "a" + http("POST", "/api/ab/peer/add/book-ann", j({"id": "2", "alias": "two", "tags": ["t"]}), [BEARER]),
    "a" + http("PUT", "/api/ab/peer/update/book-ann", j({"id": "1", "alias": "one"}), [BEARER]),
    "a" + http("DELETE", "/api/ab/peer/book-ann", j(["1"]), [BEARER]),
    "a" + http("PUT", "/api/ab/tag/rename/book-ann", j({"old": "t", "new": "u"}), [BEARER]),
    "a" + http("GET", "/api/audit/conn/active?id=1&session_id=2&conn_type=0", headers=["Authorization: bearer {token}"]),
    "a" + http("PUT", "/api/audit", j({"guid": "conn-1", "note": "fixed"}), [BEARER]),
    "a" + http("POST", "/api/oidc/auth", j({"op": "demo", "id": "1", "uuid": "u", "deviceInfo": {}})),
    "a" + "POST /api/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"a\":\r\n2\r\n1}\r\n0\r\n\r\n",
    "a" + http("GET", "/api/login-options") + http("GET", "/api/login-options"),
]

TEXT_SEEDS = {
    "ab_answers": AB_ANSWERS,
    "audit_answers": AUDIT_ANSWERS,
    "terminal_output": TERMINAL_OUTPUT,
    "session_events": [j(e) for e in SESSION_EVENTS],
    "peer_info": [j(DISPLAYS), j(TWO_DISPLAYS), j(RESOLUTIONS), j(RESOLUTIONS["resolutions"]), j(ADDITIONS),
                  j({"idd_impl": "amyuni_idd", "amyuni_virtual_displays": 2, "velmora_virtual_displays": [1, 2],
                     "is_wayland": True})],
    "cached_peer_data": [j(CACHED), j({**CACHED, "permissions": {}, "streamType": ""})],
    "main_window_messages": MAIN_MESSAGES,
    "remote_window_messages": REMOTE_MESSAGES,
    "links": LINKS,
    "link_lines": LINK_LINES,
    "demo_requests": DEMO_REQUESTS,
    "window_args": WINDOW_ARGS,
    "window_position": FRAMES,
    "sim_peers": SIM_PEERS,
    "core_config": CORE_CONFIG,
    "option_files": OPTION_FILES,
    "orvo_answers": ORVO_ANSWERS,
    "printer_names": ["", j(["Office Laser", "Velmora Printer"]), j([1, None, {"name": "x"}, ["y"]]),
                      j({"printers": []}), "[" * 5000 + "]" * 5000],
    "display_menu_answers": ["", "{}", j({"vp8": True, "av1": True, "h264": False, "h265": False}),
                             j({"av1": "yes"}), j([True]), j({"w": 1920, "h": 1080}), j({"w": 1.5, "h": 2}),
                             j({"w": -1, "h": 99999999999}), "{" * 3000],
}

CURSOR_PIXELS = Bytes(bytes(range(256)) * 4)
STREAM_ITEMS = [
    [0, j(SMALL_PEER_INFO)],
    [0, j(SWITCH)],
    [0, "close"],
    [1, I32(0)],
    [2, I32(1), False],
    [3, "7", I32(4), I32(4), I32(16), I32(16), CURSOR_PIXELS],
    [I32(4)],
    [I32(1)],
    [I32(4), I32(4), I32(16), I32(16), CURSOR_PIXELS],
    None,
]
CORE_VALUES = [
    [I32(0), "some text"],
    [I32(0), True],
    [I32(0), None],
    [I32(0), I32(7)],
    [I32(0), I64(1 << 40)],
    [I32(0), 1.5],
    [I32(0), ["a", "b"]],
    [I32(0), I32Data([1, 2, 3])],
    [I32(0), [I32(0), j(SMALL_PEER_INFO)]],
    [I32(1), "E", "m", None],
    [I32(2)],
    [I32(3)],
    [I32(5), True],
    ["no peer", False],
]
BINARY_SEEDS = {"core_values": CORE_VALUES, "stream_items": STREAM_ITEMS}


def nested(depth, inner="0"):
    return "[" * depth + inner + "]" * depth


def nested_wire(depth):
    return b"\x06\x01" * depth + wire("deep")


# Inputs of faults found before the limits were there: numbers that overflow
# an int when converted, and nesting deep enough to exhaust the stack.
REGRESSIONS = {
    "peer_info": {
        "crash-width-2147483648": j([{"x": 0, "y": 0, "width": 2147483648, "height": 720}]),
        "crash-width-negative": j([{"x": 0, "y": 0, "width": -2147483648, "height": 720}]),
        "crash-x-1e300": '[{"x":1e300,"y":0,"width":1280,"height":720}]',
        "crash-nested-displays": '[{"x":0,"width":' + nested(5000) + '}]',
        "crash-nested-resolutions": '{"resolutions":' + nested(5000) + '}',
        "crash-amyuni-1e300": '{"amyuni_virtual_displays":1e300,"velmora_virtual_displays":[1e300]}',
    },
    "cached_peer_data": {
        "crash-nested-peer-info": j({**CACHED, "peerInfo": {}}).replace('"peerInfo":{}',
                                                                        '"peerInfo":{"d":' + nested(5000) + '}'),
    },
    "session_events": {
        "crash-peer-info-wide-display": j({**PEER_INFO, "displays": j([{"x": 0, "y": 0, "width": -2147483648,
                                                                         "height": 720}])}),
        "crash-nested-event": '{"name":"toast","text":' + nested(5000) + '}',
    },
    "main_window_messages": {
        "crash-open-monitor-1e300": "open_monitor_session\n" + j(MONITOR).replace('"window_id":1', '"window_id":1e300'),
        "crash-open-monitor-2147483648": "open_monitor_session\n" + j(MONITOR).replace('"display":1,',
                                                                                        '"display":2147483648,'),
    },
    "sim_peers": {
        "crash-width-1e300": j([{**DEMO_PEER, "displays": [{"x": 0, "y": 0, "width": 1e300, "height": 720}]}]),
        "crash-x-2147483648": j([{**DEMO_PEER, "displays": [{"x": 2147483648, "y": 0, "width": 64, "height": 48}]}]),
        "crash-password-number": j([{**DEMO_PEER, "password": 12345}]),
        "crash-display-without-width": j([{**DEMO_PEER, "displays": [{"x": 0, "y": 0, "height": 720}]}]),
        "crash-nested": j([{**DEMO_PEER, "features": {}}]).replace('"features":{}', '"features":' + nested(5000)),
    },
    "core_config": {"crash-nested": '{"lan_peers":' + nested(5000) + '}'},
    "option_files": {"crash-nested": '{"a":' + nested(5000) + '}'},
    "demo_requests": {
        "crash-page-overflow": "a" + http("POST", "/api/ab/peers?ab=book-ann&current=9223372036854775807&pageSize=1000",
                                          headers=[BEARER]),
        "crash-nested-body": "a" + http("POST", "/api/ab/peer/add/book-ann", '{"id":' + nested(100000) + '}', [BEARER]),
    },
}
BINARY_REGRESSIONS = {"core_values": {"crash-nested-3000": nested_wire(3000)},
                      "stream_items": {"crash-nested-3000": b"\x06\x02\x02\x00\x00\x00\x00" + nested_wire(3000)}}


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    for target, seeds in TEXT_SEEDS.items():
        for i, text in enumerate(seeds):
            write(target, "seed-%02d" % i, text.encode())
    for target, seeds in BINARY_SEEDS.items():
        for i, value in enumerate(seeds):
            write(target, "seed-%02d" % i, wire(value))
    for target, cases in REGRESSIONS.items():
        for name, text in cases.items():
            write(target, name, text.encode())
    for target, cases in BINARY_REGRESSIONS.items():
        for name, data in cases.items():
            write(target, name, data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
