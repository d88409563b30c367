/*
 * Keeps one caught exception's text in fixed storage: the audio thread keeps it or moves it to
 * another holder, another thread takes it as a message line, and the waiting flag is set only
 * after the text is written.
 */
#include "AudioThreadError.h"

#include <cstring>

namespace vesper
{

void AudioThreadError::keep (const char* description) noexcept
{
    // A waiting text is never overwritten, so a newer exception is dropped until take clears the
    // flag.
    if (waiting.load (std::memory_order_acquire))
        return;

    unknown = description == nullptr;
    std::strncpy (text, unknown ? "" : description, maxTextLength);
    // strncpy leaves no terminator for a description of 255 bytes or more, so this cuts it to 255.
    text[maxTextLength] = 0;
    waiting.store (true, std::memory_order_release);
}

bool AudioThreadError::moveTo (AudioThreadError& other) noexcept
{
    if (! isWaiting() || other.isWaiting())
        return false;

    other.keep (unknown ? nullptr : text);
    // Cleared only after other holds its copy, so the text is never left without a holder.
    waiting.store (false, std::memory_order_release);
    return true;
}

std::optional<std::string> AudioThreadError::take()
{
    if (! isWaiting())
        return {};

    auto line = unknown ? std::string ("Unknown exception thrown in audio process callback")
                        : "Exception thrown in audio process callback: " + std::string (text);
    waiting.store (false, std::memory_order_release);
    return line;
}

} // namespace vesper
