#include "models/terminal_sequence_scanner.h"

#include <charconv>
#include <utility>

namespace velmora {

namespace {
constexpr char kEsc = 0x1b;
constexpr char kBel = 0x07;
constexpr char kCan = 0x18;
constexpr char kSub = 0x1a;
constexpr char kShiftOut = 0x0e;
constexpr char kShiftIn = 0x0f;
constexpr size_t kMaxCsiBytes = 256;
// The library keeps 16 CSI parameters in a fixed array and writes past it
// when a sequence has more, so such a sequence is cancelled before the 17th.
constexpr int kMaxCsiSeparators = 15;
} // namespace

void TerminalSequenceScanner::resetModes() {
    mouseMode_ = TerminalMouseMode::none;
    reportMode_ = TerminalMouseReportMode::normal;
    bracketedPaste_ = false;
    charsets_ = saved_ = Charsets{};
}

void TerminalSequenceScanner::setPrivateMode(int mode, bool on) {
    // Switching any tracking mode off ends mouse tracking, whichever mode
    // was on: a program that leaves with "?1000l" after "?1002h" expects
    // no more reports.
    auto tracking = [&](TerminalMouseMode m) { mouseMode_ = on ? m : TerminalMouseMode::none; };
    auto report = [&](TerminalMouseReportMode m) {
        if (on) reportMode_ = m;
        else if (reportMode_ == m) reportMode_ = TerminalMouseReportMode::normal;
    };
    switch (mode) {
    case 9:
        tracking(TerminalMouseMode::clickOnly);
        break;
    case 47:
        // The older spelling of the alternate screen, which the library
        // knows only as 1047.
        after_.push_back({After::Kind::feed, on ? "\x1b[?1047h" : "\x1b[?1047l"});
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
    case 1048:
    case 1049:
        // The library saves and restores the cursor of these, but not the
        // character sets that go with it.
        if (on) saveCursor();
        else restoreCursor();
        break;
    case 2004:
        bracketedPaste_ = on;
        break;
    default:
        break;
    }
}

void TerminalSequenceScanner::restoreCursor() {
    charsets_ = saved_;
    std::string bytes;
    static constexpr char kDesignators[] = {'(', ')', '*', '+'};
    for (int i = 0; i < 4; ++i) bytes += {kEsc, kDesignators[i], charsets_.g[i]};
    static constexpr const char *kShifts[] = {"\x0f", "\x0e", "\x1bn", "\x1bo"};
    bytes += kShifts[charsets_.gl];
    after_.push_back({After::Kind::feed, std::move(bytes)});
}

void TerminalSequenceScanner::control(char c) {
    if (c == kShiftOut) charsets_.gl = 1;
    else if (c == kShiftIn) charsets_.gl = 0;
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
        after_.push_back({After::Kind::eraseScrollback, {}});
    } else if (final == 'x' && (p.empty() || p == "0" || p == "1")) {
        // DECREQTPARM, answered as a VT100 on a line without parity at
        // 38400 baud: 2 asked unsolicited reports allowed, 3 a solicited one.
        after_.push_back({After::Kind::answer, p == "1" ? "\x1b[3;1;1;128;128;1;0x" : "\x1b[2;1;1;128;128;1;0x"});
    }
}

void TerminalSequenceScanner::finishEscape(char final) {
    if (escIntermediate_ == 0) {
        switch (final) {
        case '7': // DECSC
            saveCursor();
            break;
        case '8': // DECRC
            restoreCursor();
            break;
        case 'Z': // DECID: the library answers it as the primary device attributes
            after_.push_back({After::Kind::feed, "\x1b[c"});
            break;
        case 'c': // RIS
            resetModes();
            break;
        case 'n': // LS2
            charsets_.gl = 2;
            break;
        case 'o': // LS3
            charsets_.gl = 3;
            break;
        default:
            break;
        }
        return;
    }
    static constexpr std::string_view kDesignators = "()*+";
    if (const size_t g = kDesignators.find(escIntermediate_); g != std::string_view::npos) charsets_.g[g] = final;
}

void TerminalSequenceScanner::runAfter(const Handler &handler) {
    for (const After &a : std::exchange(after_, {})) {
        switch (a.kind) {
        case After::Kind::feed:
            if (handler.feed) handler.feed(a.bytes);
            break;
        case After::Kind::answer:
            if (handler.answer) handler.answer(a.bytes);
            break;
        case After::Kind::eraseScrollback:
            if (handler.eraseScrollback) handler.eraseScrollback();
            break;
        }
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
            if (c == kEsc) enterEscape();
            else control(c);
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
            } else if (c >= 0x20 && c <= 0x2f) {
                if (escIntermediate_ == 0) escIntermediate_ = c;
            } else if (c >= 0x30 && c < 0x7f) {
                finishEscape(c);
                state_ = State::ground;
                if (!after_.empty()) {
                    flushTo(i + 1);
                    runAfter(handler);
                }
            } else if (c == kCan || c == kSub) {
                state_ = State::ground;
            } else if (c == kEsc) {
                enterEscape();
            } else {
                control(c);
            }
            // Intermediates, controls, DEL and bytes above ASCII leave the
            // escape pending, as they do in the library: "ESC ( [" starts a
            // CSI there.
            break;
        case State::csi:
            if (c >= 0x40 && c <= 0x7e) {
                finishCsi(c);
                state_ = State::ground;
                if (!after_.empty()) {
                    flushTo(i + 1);
                    runAfter(handler);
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
                enterEscape();
            } else if (c == kCan || c == kSub) {
                state_ = State::ground;
            } else {
                control(c);
            }
            break; // other controls act inside a CSI and leave it going
        case State::csiDropped:
            if (c >= 0x40 && c <= 0x7e) {
                state_ = State::ground;
            } else if (c == kEsc) {
                enterEscape();
                break; // the next sequence begins here and goes to the library
            } else if (c == kCan || c == kSub) {
                state_ = State::ground;
            } else if (static_cast<unsigned char>(c) < 0x20) {
                control(c);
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
                enterEscape();
                --i;
            }
            break;
        }
    }
    flushTo(bytes.size());
}

} // namespace velmora
