#pragma once

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace vesper::plugin
{

// The SDK's interfaces have no virtual destructors; this object is never deleted through them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

/*
    The audio processor that a VST3 host gets from the plug-in's component: it stands in front
    of the framework's own processor and runs each host block in pieces split at the offsets of
    its parameter points, so that every point takes effect at its own frame. The framework's
    processor applies only the last point of each parameter in a block, at the block's start:
    a later point would otherwise reach frames before it, and an earlier one would be lost.

    Each piece gets, for each parameter with points inside it, that parameter's last point
    there, at offset 0. A block without points inside it (beyond offset 0), with more buses,
    channels or parameters than the fixed tables hold, or with audio of other than 32-bit
    floats, goes to the framework's processor unchanged. Nothing here allocates.

    Every other call, reference counting and interface query (except for the audio processor
    itself) goes to the framework's processor, so the component keeps one identity.
*/
class SampleAccurateProcessor  : public Steinberg::Vst::IAudioProcessor
{
public:
    /// Stands in front of the framework's processor, which must outlive this object.
    explicit SampleAccurateProcessor (Steinberg::Vst::IAudioProcessor& processorToWrap);
    virtual ~SampleAccurateProcessor();

    SampleAccurateProcessor (const SampleAccurateProcessor&) = delete;
    SampleAccurateProcessor& operator= (const SampleAccurateProcessor&) = delete;

    /// Answers the audio processor itself; every other interface comes from the wrapped one.
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID queriedIID, void** object) override;
    /// Counts on the wrapped processor, which owns the plug-in instance and so this object.
    Steinberg::uint32 PLUGIN_API addRef() override;
    /// Counts on the wrapped processor.
    Steinberg::uint32 PLUGIN_API release() override;

    /// Forwarded.
    Steinberg::tresult PLUGIN_API setBusArrangements (Steinberg::Vst::SpeakerArrangement* inputs, Steinberg::int32 numIns,
                                                      Steinberg::Vst::SpeakerArrangement* outputs, Steinberg::int32 numOuts) override;
    /// Forwarded.
    Steinberg::tresult PLUGIN_API getBusArrangement (Steinberg::Vst::BusDirection dir, Steinberg::int32 index,
                                                     Steinberg::Vst::SpeakerArrangement& arr) override;
    /// Forwarded.
    Steinberg::tresult PLUGIN_API canProcessSampleSize (Steinberg::int32 symbolicSampleSize) override;
    /// Forwarded.
    Steinberg::uint32 PLUGIN_API getLatencySamples() override;
    /// Forwarded.
    Steinberg::tresult PLUGIN_API setupProcessing (Steinberg::Vst::ProcessSetup& setup) override;
    /// Forwarded.
    Steinberg::tresult PLUGIN_API setProcessing (Steinberg::TBool state) override;
    /// Audio thread: runs the block in pieces split at its parameter points.
    Steinberg::tresult PLUGIN_API process (Steinberg::Vst::ProcessData& data) override;
    /// Forwarded.
    Steinberg::uint32 PLUGIN_API getTailSamples() override;

    /// The most parameters with points in one block that can be split; more go unsplit.
    static constexpr int maxQueues = 64;
    /// The most pieces one block is split into; later points go with the last piece.
    static constexpr int maxPieces = 256;
    /// The most buses per direction, and channels per bus, that can be split.
    static constexpr int maxBuses = 4, maxChannels = 8;

private:
    /// One parameter's value for one piece: a single point at offset 0.
    class PieceQueue  : public Steinberg::Vst::IParamValueQueue
    {
    public:
        virtual ~PieceQueue() = default;
        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID queriedIID, void** object) override;
        Steinberg::uint32 PLUGIN_API addRef() override     { return 1; }
        Steinberg::uint32 PLUGIN_API release() override    { return 1; }
        Steinberg::Vst::ParamID PLUGIN_API getParameterId() override    { return id; }
        Steinberg::int32 PLUGIN_API getPointCount() override            { return 1; }
        Steinberg::tresult PLUGIN_API getPoint (Steinberg::int32 index, Steinberg::int32& offset, Steinberg::Vst::ParamValue& v) override;
        Steinberg::tresult PLUGIN_API addPoint (Steinberg::int32, Steinberg::Vst::ParamValue, Steinberg::int32&) override;

        Steinberg::Vst::ParamID id = 0;
        Steinberg::Vst::ParamValue value = 0;
    };

    /// The parameter changes of one piece.
    class PieceChanges  : public Steinberg::Vst::IParameterChanges
    {
    public:
        virtual ~PieceChanges() = default;
        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID queriedIID, void** object) override;
        Steinberg::uint32 PLUGIN_API addRef() override     { return 1; }
        Steinberg::uint32 PLUGIN_API release() override    { return 1; }
        Steinberg::int32 PLUGIN_API getParameterCount() override    { return count; }
        Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData (Steinberg::int32 index) override;
        Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData (const Steinberg::Vst::ParamID&, Steinberg::int32&) override;

        std::array<PieceQueue, maxQueues> queues;
        Steinberg::int32 count = 0;
    };

    Steinberg::Vst::IAudioProcessor& wrapped;
    PieceChanges pieceChanges;
    std::array<Steinberg::int32, maxPieces + 1> pieceStarts {};
    std::array<Steinberg::Vst::AudioBusBuffers, maxBuses> inputBuses {}, outputBuses {};
    std::array<std::array<Steinberg::Vst::Sample32*, maxChannels>, maxBuses> inputChannels {}, outputChannels {};

    bool canSplit (const Steinberg::Vst::ProcessData& data) const noexcept;
    int findPieceStarts (Steinberg::Vst::IParameterChanges& changes, Steinberg::int32 numSamples) noexcept;
    void collectPieceChanges (Steinberg::Vst::IParameterChanges& changes, Steinberg::int32 start, Steinberg::int32 end, bool isFirst) noexcept;
};

#pragma GCC diagnostic pop

} // namespace vesper::plugin
