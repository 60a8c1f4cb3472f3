#include "models/terminal_sequence_scanner.h"

#include <charconv>

namespace velmora {

namespace {
constexpr char kEsc = 0x1b;
constexpr char kBel = 0x07;
constexpr char kCan = 0x18;
constexpr char kSub = 0x1a;
constexpr size_t kMaxCsiBytes = 256;
// The library keeps 16 CSI parameters in a fixed array and writes past it
// when a sequence has more, so such a sequence is cancelled before the 17th.
constexpr int kMaxCsiSeparators = 15;
} // namespace

void TerminalSequenceScanner::resetModes() {
    mouseMode_ = TerminalMouseMode::none;
    reportMode_ = TerminalMouseReportMode::normal;
    bracketedPaste_ = false;
}

void TerminalSequenceScanner::setPrivateMode(int mode, bool on) {
    auto tracking = [&](TerminalMouseMode m) {
        if (on) mouseMode_ = m;
        else if (mouseMode_ == m) mouseMode_ = TerminalMouseMode::none;
    };
    auto report = [&](TerminalMouseReportMode m) {
        if (on) reportMode_ = m;
        else if (reportMode_ == m) reportMode_ = TerminalMouseReportMode::normal;
    };
    switch (mode) {
    case 9:
        tracking(TerminalMouseMode::clickOnly);
        break;
    case 1000:
        tracking(TerminalMouseMode::upDownScroll);
        break;
    case 1002:
        tracking(TerminalMouseMode::upDownScrollDrag);
        break;
    case 1003:
        tracking(TerminalMouseMode::upDownScrollMove);
        break;
    case 1005:
        report(TerminalMouseReportMode::utf);
        break;
    case 1006:
        report(TerminalMouseReportMode::sgr);
        break;
    case 1015:
        report(TerminalMouseReportMode::urxvt);
        break;
    case 2004:
        bracketedPaste_ = on;
        break;
    default:
        break;
    }
}

void TerminalSequenceScanner::finishCsi(char final) {
    if (paramsOverflow_) return;
    const std::string_view p = params_;
    if ((final == 'h' || final == 'l') && !p.empty() && p.front() == '?') {
        // DECSET / DECRST: one or more modes separated by ';'.
        std::string_view rest = p.substr(1);
        while (!rest.empty()) {
            const size_t semi = rest.find(';');
            const std::string_view one = rest.substr(0, semi);
            int mode = 0;
            auto [end, ec] = std::from_chars(one.data(), one.data() + one.size(), mode);
            if (ec == std::errc() && end == one.data() + one.size()) setPrivateMode(mode, final == 'h');
            if (semi == std::string_view::npos) break;
            rest.remove_prefix(semi + 1);
        }
    } else if (final == 'p' && p == "!") {
        resetModes(); // DECSTR
    } else if (final == 'J' && p == "3") {
        eraseScrollbackPending_ = true;
    }
}

void TerminalSequenceScanner::scan(std::string_view bytes, const Handler &handler) {
    size_t fed = 0; // bytes up to here went to the library
    auto flushTo = [&](size_t end) {
        if (end > fed && handler.feed) handler.feed(bytes.substr(fed, end - fed));
        fed = end;
    };
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        switch (state_) {
        case State::ground:
            if (c == kEsc) state_ = State::escape;
            break;
        case State::escape:
            if (c == '[') {
                state_ = State::csi;
                params_.clear();
                paramsOverflow_ = false;
                csiSeparators_ = 0;
            } else if (c == ']') {
                state_ = State::osc;
                osc_.clear();
            } else if (c == 'c') {
                resetModes(); // RIS
                state_ = State::ground;
            } else if (c == kCan || c == kSub || (c >= 0x30 && c < 0x7f)) {
                state_ = State::ground;
            }
            // Intermediates, controls, DEL and bytes above ASCII leave the
            // escape pending, as they do in the library: "ESC ( [" starts a
            // CSI there.
            break;
        case State::csi:
            if (c >= 0x40 && c <= 0x7e) {
                finishCsi(c);
                state_ = State::ground;
                if (eraseScrollbackPending_) {
                    eraseScrollbackPending_ = false;
                    flushTo(i + 1);
                    if (handler.eraseScrollback) handler.eraseScrollback();
                }
            } else if ((c == ';' || c == ':') && ++csiSeparators_ > kMaxCsiSeparators) {
                // Cancel it in the library (CAN) and drop the rest of it here.
                flushTo(i);
                if (handler.feed) handler.feed(std::string_view(&kCan, 1));
                fed = i + 1;
                state_ = State::csiDropped;
            } else if (c >= 0x20 && c <= 0x3f) {
                if (params_.size() < kMaxCsiBytes) params_ += c;
                else paramsOverflow_ = true;
            } else if (c == kEsc) {
                state_ = State::escape;
            } else if (c == kCan || c == kSub) {
                state_ = State::ground;
            }
            break; // other controls act inside a CSI and leave it going
        case State::csiDropped:
            if (c >= 0x40 && c <= 0x7e) {
                state_ = State::ground;
            } else if (c == kEsc) {
                state_ = State::escape;
                break; // the next sequence begins here and goes to the library
            } else if (c == kCan || c == kSub) {
                state_ = State::ground;
            } else if (static_cast<unsigned char>(c) < 0x20) {
                flushTo(i + 1); // controls still act, as inside any CSI
                break;
            }
            fed = i + 1;
            break;
        case State::osc:
            if (c == kBel) {
                state_ = State::ground;
                flushTo(i + 1);
                if (handler.osc) handler.osc(osc_);
                osc_.clear();
            } else if (c == kEsc) {
                state_ = State::oscEscape;
            } else if (c == kCan || c == kSub) {
                state_ = State::ground;
                osc_.clear();
            } else if (osc_.size() < kMaxOscBytes) {
                osc_ += c;
            }
            break;
        case State::oscEscape:
            if (c == '\\') {
                state_ = State::ground;
                flushTo(i + 1);
                if (handler.osc) handler.osc(osc_);
                osc_.clear();
            } else {
                // Another sequence cuts the string short; it begins here.
                osc_.clear();
                state_ = State::escape;
                --i;
            }
            break;
        }
    }
    flushTo(bytes.size());
}

} // namespace velmora
