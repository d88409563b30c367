#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>

namespace vesper
{

/*
    The text of an exception that the audio thread caught, kept in fixed storage until another
    thread takes it: a host may leave its standard error unread, and the audio thread must not
    write to it. While one text waits, a newer one is dropped.
*/
class AudioThreadError
{
public:
    /// Audio thread: keeps an exception's text (nullptr for one of unknown type), unless a
    /// text waits already.
    void keep (const char* description) noexcept;
    /// Audio thread: hands a waiting text over to another holder, if that one has none; true
    /// when it did.
    bool moveTo (AudioThreadError& other) noexcept;
    /// Whether a text waits to be taken; any thread.
    bool isWaiting() const noexcept     { return waiting.load (std::memory_order_acquire); }
    /// Any thread but the audio thread: takes the line that tells of the waiting exception
    /// ("Exception thrown in audio process callback: " and its text), or gives nothing.
    std::optional<std::string> take();

private:
    static constexpr size_t maxTextLength = 255;
    char text[maxTextLength + 1] = {};
    bool unknown = false;
    std::atomic<bool> waiting { false };
};

} // namespace vesper
