// What the terminal emulator library does not hand over, taken from the
// output before it reaches the library: OSC strings whole (the library
// keeps only the last piece of one split across writes), the erase of saved
// lines (ESC [ 3 J) and the mouse and bracketed-paste modes. It also mends
// what the library leaves out of a VT100: mode 47 (the alternate screen),
// the answers to DECREQTPARM and DECID, and the character sets that a
// saved cursor (DECSC, modes 1048 and 1049) brings back. The scanner keeps
// its state across writes, so a sequence may be split anywhere.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

enum class TerminalMouseMode { none, clickOnly, upDownScroll, upDownScrollDrag, upDownScrollMove };
enum class TerminalMouseReportMode { normal, utf, sgr, urxvt };

class TerminalSequenceScanner {
public:
    // The longest OSC body kept; a longer one is handed over cut to this
    // length (its consumer sees that it is too long).
    static constexpr size_t kMaxOscBytes = 22'369'624 + 128;

    struct Handler {
        // Bytes to hand to the library, in order; called before each action
        // with everything up to the end of the sequence that triggers it.
        std::function<void(std::string_view)> feed;
        // A complete OSC string (between ESC ] and BEL or ESC \).
        std::function<void(std::string_view body)> osc;
        std::function<void()> eraseScrollback;
        // An answer to the remote program the library would not give.
        std::function<void(std::string_view)> answer;
    };

    void scan(std::string_view bytes, const Handler &handler);

    TerminalMouseMode mouseMode() const { return mouseMode_; }
    TerminalMouseReportMode mouseReportMode() const { return reportMode_; }
    bool bracketedPasteMode() const { return bracketedPaste_; }

private:
    enum class State { ground, escape, csi, csiDropped, osc, oscEscape };
    // The character sets designated as G0 to G3 (their final bytes) and
    // the one shifted into GL.
    struct Charsets {
        char g[4] = {'B', 'B', 'B', 'B'};
        int gl = 0;
    };
    // What a finished sequence asks for once the library has it.
    struct After {
        enum class Kind { feed, answer, eraseScrollback } kind;
        std::string bytes;
    };
    void resetModes();
    void finishCsi(char final);
    void finishEscape(char final);
    void setPrivateMode(int mode, bool on);
    void control(char c);
    void enterEscape() {
        state_ = State::escape;
        escIntermediate_ = 0;
    }
    void saveCursor() { saved_ = charsets_; }
    void restoreCursor();
    void runAfter(const Handler &handler);

    State state_ = State::ground;
    std::string params_; // CSI parameter and intermediate bytes
    bool paramsOverflow_ = false;
    int csiSeparators_ = 0;
    std::string osc_;
    TerminalMouseMode mouseMode_ = TerminalMouseMode::none;
    TerminalMouseReportMode reportMode_ = TerminalMouseReportMode::normal;
    bool bracketedPaste_ = false;
    char escIntermediate_ = 0; // the first intermediate byte after ESC, if any
    Charsets charsets_, saved_;
    std::vector<After> after_;
};

} // namespace velmora
