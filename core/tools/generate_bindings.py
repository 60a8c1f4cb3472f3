#!/usr/bin/env python3
"""Writes the core operation bindings from the catalogue table.

Outputs (all into the build tree):
  velmora_core_ops.h     C prototypes of every "wire_" entry point
  core_exports.cpp       the core's export trampolines and operation table
  velmora_wire_gen.h     app: the lazily bound symbol table
  velmora_impl_gen.h     app: the typed VelmoraImpl methods
  velmora_impl_gen.cpp   app: their bodies and CoreTaskMeta constants

Adding or changing an operation is one line of the table.
"""
import argparse
import os
import sys

ARG_TYPES = {
    # name: (C type, app C++ parameter type, encoder, core Args kind)
    "text": ("wire_uint_8_list *", "const QString &", "api2wire_String", "Text"),
    "opt_text": ("wire_uint_8_list *", "const std::optional<QString> &", "api2wire_opt_String", "OptText"),
    "sid": ("wire_uint_8_list *", "const QUuid &", "api2wire_Uuid", "SessionId"),
    "text_list": ("wire_StringList *", "const QStringList &", "api2wire_StringList", "TextList"),
    "i32_list": ("wire_int_32_list *", "const QList<int32_t> &", "api2wire_int_32_list", "I32List"),
    "bool": ("bool", "bool", None, "Bool"),
    "i32": ("int32_t", "int32_t", None, "I32"),
    "u32": ("uint32_t", "uint32_t", None, "U32"),
    "u64": ("uint64_t", "uint64_t", None, "U64"),
    "usize": ("uintptr_t", "size_t", None, "USize"),
}

# The core's record constructors each encoded argument kind calls.
RECORD_CONSTRUCTORS = {
    "text": ["kNewBytes"],
    "opt_text": ["kNewBytes"],
    "sid": ["kNewBytes"],
    "text_list": ["kNewStrings", "kNewBytes"],
    "i32_list": ["kNewInts"],
}
SUPPORT_NAMES = {"kNewBytes": "new_uint_8_list_0", "kNewStrings": "new_StringList_0", "kNewInts": "new_int_32_list_0"}

RESULT_TYPES = {
    # name: (app C++ type, decoder)
    "unit": ("void", "wire2api_unit"),
    "String": ("QString", "wire2api_String"),
    "bool": ("bool", "wire2api_bool"),
    "opt_String": ("std::optional<QString>", "wire2api_opt_String"),
    "usize": ("size_t", "wire2api_usize"),
    "StringList": ("QStringList", "wire2api_StringList"),
    "f64": ("double", "wire2api_f64"),
    "i32": ("int32_t", "wire2api_i32"),
    "opt_i32": ("std::optional<int32_t>", "wire2api_opt_box_autoadd_i32"),
    "opt_bool": ("std::optional<bool>", "wire2api_opt_box_autoadd_bool"),
    "event_to_ui": ("EventToUI", "wire2api_event_to_ui"),
    "i64": ("int64_t", "wire2api_i64"),
    "opt_cursor_shape": ("std::optional<CursorShape>", "wire2api_opt_box_autoadd_cursor_shape"),
    "opt_i32_list": ("std::optional<QList<int32_t>>", "wire2api_opt_int_32_list"),
}

KINDS = {"async", "sync", "stream"}


class Operation:
    def __init__(self, group, method, core_name, kind, args, result, line):
        self.group = group
        self.method = method
        self.core_name = core_name
        self.kind = kind
        self.args = args
        self.result = result
        self.line = line

    @property
    def symbol(self):
        return "wire_" + self.core_name


def fail(msg):
    print("generate_bindings: " + msg, file=sys.stderr)
    sys.exit(1)


def read_catalogue(path):
    ops = []
    seen = set()
    with open(path, encoding="utf-8") as f:
        for n, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            cols = line.split("\t")
            if len(cols) != 6:
                fail(f"{path}:{n}: expected 6 columns, got {len(cols)}")
            group, method, core_name, kind, args_text, result = cols
            if kind not in KINDS:
                fail(f"{path}:{n}: unknown call kind {kind!r}")
            if result not in RESULT_TYPES:
                fail(f"{path}:{n}: unknown result type {result!r}")
            args = []
            if args_text != "-":
                for part in args_text.split(","):
                    name, _, typ = part.strip().partition(":")
                    if typ not in ARG_TYPES:
                        fail(f"{path}:{n}: unknown argument type {typ!r}")
                    args.append((name, typ))
            if method in seen:
                fail(f"{path}:{n}: duplicate method {method}")
            seen.add(method)
            if kind == "stream" and result not in ("String", "event_to_ui"):
                fail(f"{path}:{n}: a stream yields texts or session items")
            ops.append(Operation(group, method, core_name, kind, args, result, n))
    return ops


def c_params(op):
    params = []
    if op.kind != "sync":
        params.append("int64_t port_")
    for name, typ in op.args:
        params.append(f"{ARG_TYPES[typ][0]}{'' if ARG_TYPES[typ][0].endswith('*') else ' '}{name}")
    return ", ".join(params) if params else "void"


def c_return(op):
    return "WireSyncReturn" if op.kind == "sync" else "void"


def write_if_changed(path, text):
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


HEADER_NOTE = "// Generated from core/operations.tsv by core/tools/generate_bindings.py. Do not edit.\n"


def gen_c_header(ops):
    out = ["/* Generated from core/operations.tsv by core/tools/generate_bindings.py. Do not edit. */",
           "#ifndef VELMORA_CORE_OPS_H", "#define VELMORA_CORE_OPS_H", ""]
    for op in ops:
        out.append(f"VELMORA_EXPORT {c_return(op)} {op.symbol}({c_params(op)});")
    out += ["", f"#define VELMORA_CORE_OPERATION_COUNT {len(ops)}", "", "#endif", ""]
    return "\n".join(out)


def result_enum(result):
    return 'bool_' if result == 'bool' else result


def gen_core_exports(ops):
    out = [HEADER_NOTE, '#include "operation_table.h"', "", "namespace velmora::core {", "",
           "const OperationInfo kOperations[] = {"]
    for op in ops:
        args = ", ".join(f'{{"{n}", ArgKind::{ARG_TYPES[t][3]}}}' for n, t in op.args)
        out.append(f'    {{"{op.method}", "{op.core_name}", OpKind::{op.kind.capitalize()}, '
                   f'ResultKind::{result_enum(op.result)}, {{{args}}}}},')
    out += ["};", f"const size_t kOperationCount = {len(ops)};", "", "} // namespace velmora::core", "",
            "using namespace velmora::core;", ""]
    for i, op in enumerate(ops):
        out.append(f"extern \"C\" {c_return(op)} {op.symbol}({c_params(op)}) {{")
        takes = []
        for name, typ in op.args:
            kind = ARG_TYPES[typ][3]
            takes.append(f"take{kind}({name})")
        vals = ", ".join(takes)
        out.append(f"    Args args_(&kOperations[{i}], {{{vals}}});")
        if op.kind == "async":
            out.append(f"    dispatchAsync(port_, std::move(args_));")
        elif op.kind == "stream":
            out.append(f"    dispatchStream(port_, std::move(args_));")
        else:
            out.append(f"    return dispatchSync(std::move(args_));")
        out.append("}")
        out.append("")
    return "\n".join(out)


def gen_wire_header(ops):
    out = [HEADER_NOTE, "// Included inside class VelmoraWire.", "public:",
           f"    static constexpr size_t kOperationCount = {len(ops)};", ""]
    for i, op in enumerate(ops):
        params = c_params(op)
        names = (["port_"] if op.kind != "sync" else []) + [n for n, _ in op.args]
        ret = c_return(op)
        sig = f"{ret} (*)({params})"
        out.append(f"    {ret} {op.symbol}({'' if params == 'void' else params}) {{")
        out.append(f"        auto fn_ = reinterpret_cast<{sig}>(resolve({i}, \"{op.symbol}\"));")
        out.append(f"        {'return ' if ret != 'void' else ''}fn_({', '.join(names)});")
        out.append("    }")
        needed = []
        for _, t in op.args:
            for c in RECORD_CONSTRUCTORS.get(t, []):
                if c not in needed:
                    needed.append(c)
        if needed:
            # Argument records can only be freed by the core that takes them:
            # everything a call needs is found before the first record is made.
            out.append(f"    void require_{op.symbol}() {{")
            out.append(f"        resolve({i}, \"{op.symbol}\");")
            for c in needed:
                out.append(f"        resolve(kOperationCount + {c}, \"{SUPPORT_NAMES[c]}\");")
            out.append("    }")
    out.append("")
    return "\n".join(out)


def app_params(op):
    return ", ".join(f"{ARG_TYPES[t][1]} {n}" for n, t in op.args)


def app_return(op):
    t = RESULT_TYPES[op.result][0]
    if op.kind == "async":
        return f"QCoro::Task<{t}>"
    if op.kind == "stream":
        return f"CoreStream<{t}>"
    return t


def meta_name(op):
    return "k" + op.method[0].upper() + op.method[1:] + "ConstMeta"


def gen_impl_header(ops):
    out = [HEADER_NOTE, "// Included inside class VelmoraImpl.", "public:"]
    for op in ops:
        out.append(f"    {app_return(op)} {op.method}({app_params(op)});")
    out.append("")
    for op in ops:
        out.append(f"    static const CoreTaskMeta {meta_name(op)};")
    out.append("")
    out.append(f"    static const std::array<CatalogueEntry, {len(ops)}> kCatalogue;")
    out.append("")
    return "\n".join(out)


def gen_impl_source(ops):
    out = [HEADER_NOTE, '#include "generated_bridge/velmora_impl.h"', "", "namespace velmora {", ""]
    for op in ops:
        names = ", ".join(f'QStringLiteral("{n}")' for n, _ in op.args)
        out.append(f'const CoreTaskMeta VelmoraImpl::{meta_name(op)}{{QStringLiteral("{op.core_name}"), {{{names}}}}};')
    out.append("")
    out.append(f"const std::array<CatalogueEntry, {len(ops)}> VelmoraImpl::kCatalogue{{{{")
    for op in ops:
        out.append(f'    {{"{op.method}", "{op.core_name}", CallKind::{op.kind.capitalize()}}},')
    out.append("}};")
    out.append("")
    for op in ops:
        out.append(f"{app_return(op)} VelmoraImpl::{op.method}({app_params(op)}) {{")
        # Records are made inside the call, at the moment the core takes them:
        # a stream never listened to or a missing entry point leaves none behind.
        encoded = []
        for name, typ in op.args:
            enc = ARG_TYPES[typ][2]
            encoded.append(f"platform_->{enc}({name})" if enc else name)
        call_args = ", ".join((["port_"] if op.kind != "sync" else []) + encoded)
        needs_records = any(ARG_TYPES[t][2] for _, t in op.args)
        require = f"wire_.require_{op.symbol}(); " if needs_records else ""
        caps = "[=, platform_ = platform_.get()]" if needs_records else "[=]"
        rtype = RESULT_TYPES[op.result][0]
        dec = RESULT_TYPES[op.result][1]
        if op.kind == "async":
            out.append(f"    return platform_->executeAsync<{rtype}>({meta_name(op)}, "
                       f"{caps}(VelmoraWire &wire_, int64_t port_) {{ {require}wire_.{op.symbol}({call_args}); }}, &{dec});")
        elif op.kind == "stream":
            out.append(f"    return platform_->executeStream<{rtype}>({meta_name(op)}, "
                       f"{caps}(VelmoraWire &wire_, int64_t port_) {{ {require}wire_.{op.symbol}({call_args}); }}, &{dec});")
        else:
            out.append(f"    return platform_->executeSync<{rtype}>({meta_name(op)}, "
                       f"{caps}(VelmoraWire &wire_) {{ {require}return wire_.{op.symbol}({call_args}); }}, &{dec});")
        out.append("}")
        out.append("")
    out += ["} // namespace velmora", ""]
    return "\n".join(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--catalogue", required=True)
    ap.add_argument("--core-out", required=True)
    ap.add_argument("--app-out", required=True)
    a = ap.parse_args()
    ops = read_catalogue(a.catalogue)
    os.makedirs(a.core_out, exist_ok=True)
    os.makedirs(a.app_out, exist_ok=True)
    write_if_changed(os.path.join(a.core_out, "velmora_core_ops.h"), gen_c_header(ops))
    write_if_changed(os.path.join(a.core_out, "core_exports.cpp"), gen_core_exports(ops))
    write_if_changed(os.path.join(a.app_out, "velmora_wire_gen.h"), gen_wire_header(ops))
    write_if_changed(os.path.join(a.app_out, "velmora_impl_gen.h"), gen_impl_header(ops))
    write_if_changed(os.path.join(a.app_out, "velmora_impl_gen.cpp"), gen_impl_source(ops))


if __name__ == "__main__":
    main()
