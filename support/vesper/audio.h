#pragma once

#include "buffer.h"
#include "midi.h"
#include <cstdint>
#include <functional>
#include <span>

/*
    The record of one block of audio and MIDI that a host block, or a piece of one, is
    handed on as: input and output channel views over the same frames, the short MIDI
    messages that belong to the block, and where outgoing MIDI goes.
*/
namespace vesper::audio
{

/// Receives an outgoing MIDI message with its frame within the block.
using MIDIOutput = std::function<void (uint32_t frame, midi::ShortMessage message)>;

/// One block of audio and MIDI.
struct AudioMIDIBlock
{
    buffer::ChannelArrayView<const float> audioInput;
    buffer::ChannelArrayView<float> audioOutput;
    /// The block's incoming messages, all due at its start.
    std::span<const midi::ShortMessage> midiMessages;
    /// Where outgoing messages go; nullptr when the caller takes no MIDI.
    const MIDIOutput* onMIDIOutput = nullptr;
};

} // namespace vesper::audio
