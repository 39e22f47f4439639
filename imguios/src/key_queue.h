#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "input_sequence.h"

struct GLFWwindow;

namespace ImGuios::detail {

// Dear ImGui 1.86 reads keys as a down state per frame (the input queue came in 1.87): a key
// that goes down and up again between two frames never shows down, and three presses of one key
// in a slow frame count as one. Between the window and the GUI backend, this queues the key and
// character events and hands them on frame by frame, in their order, so that every press is seen:
// a key changes at most once in a frame, at most one key that edits text (not a modifier, not one
// that types a character) goes down in a frame, and what comes after either waits, in order, for
// the next frame. Keys that type text (a character follows their press, no Ctrl,
// Alt or Super held) are the exception that keeps typing at full speed: their state means nothing
// to the GUI, so they never hold up the queue; a press and release of one in the same frame still
// shows it down for that frame (its release goes on with the next). Each event takes its number
// in the window's input sequence, which orders it with the mouse buttons.
class KeyQueue {
public:
    // Takes the window's key and character callbacks (the GUI backend's) and chains them; one
    // window at a time.
    KeyQueue(GLFWwindow* window, InputSequence& sequence);
    ~KeyQueue();
    KeyQueue(const KeyQueue&) = delete;
    KeyQueue& operator=(const KeyQueue&) = delete;

    // After the frame's events are polled, before the GUI's new frame: hands on this frame's share
    // of the events numbered below `before` (the first mouse button change still waiting).
    void DeliverFrame(uint64_t before);
    // The number of the first event still waiting, InputSequence::kNone when none is.
    uint64_t FirstWaiting() const;
    // Events wait for a later frame: the loop must not sit idle meanwhile.
    bool HasPending() const { return !_queue.empty() || !_heldReleases.empty(); }
    // A key or character reached the GUI in the last DeliverFrame.
    bool DeliveredInput() const { return _delivered; }

private:
    using KeyCallback = void (*)(GLFWwindow*, int, int, int, int);
    using CharCallback = void (*)(GLFWwindow*, unsigned int);
    struct Event {
        bool isChar = false;
        int key = 0, scancode = 0, action = 0, mods = 0;
        unsigned int codepoint = 0;
        uint64_t sequence = 0;
    };
    static void OnKey(GLFWwindow* window, int key, int scancode, int action, int mods);
    static void OnChar(GLFWwindow* window, unsigned int codepoint);

    // Whether the event at the front may go on in this frame, and if so hands it on.
    bool DeliverFront(std::vector<int>& changed, bool& editingKeyPressed);
    void Forward(const Event& event);
    bool IsTextKeyPress(const Event& event, const Event* next) const;

    GLFWwindow* _window;
    InputSequence& _sequence;
    KeyCallback _nextKey = nullptr;
    CharCallback _nextChar = nullptr;
    std::deque<Event> _queue;
    std::vector<Event> _heldReleases;
    std::vector<int> _down;  // text keys down as the GUI sees them
    bool _delivered = false;

    static KeyQueue* s_active;
};

}  // namespace ImGuios::detail
