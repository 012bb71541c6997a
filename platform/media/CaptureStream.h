#pragma once

#include <expected>
#include <functional>
#include <memory>

#include "platform/media/CaptureStreamError.h"
#include "platform/media/SampleBuffer.h"
#include "platform/media/ShareableContent.h"
#include "platform/media/StreamConfiguration.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

class CaptureStream;

enum class StreamOutputType : uint8_t { screen, audio, microphone };

// Receives a stream's samples, each on the queue given with addStreamOutput.
class CaptureStreamOutput {
  public:
    virtual ~CaptureStreamOutput() = default;
    virtual void didOutputSampleBuffer(CaptureStream& stream, const SampleBuffer& sample, StreamOutputType type) = 0;

    // Asked on the stream's queue before each screen frame is made: false
    // skips the frame's rendering or copy altogether (nothing is delivered
    // for that refresh), so a consumer that would drop the frame costs no
    // capture work. Called from another thread than the output's queue, so
    // it must be cheap and thread-safe.
    virtual bool wantsFrame() const { return true; }
};

// Told once when a running (or starting) stream stops on its own, on a queue
// of the stream's. A stream stopped with stopCapture() reports nothing.
class CaptureStreamDelegate {
  public:
    virtual ~CaptureStreamDelegate() = default;
    virtual void didStopWithError(CaptureStream& stream, const CaptureStreamError& error) = 0;
};

// One capture of a display or window. Made idle by ScreenCapture::makeStream;
// frames flow to the outputs between a successful startCapture and
// stopCapture (or a stop on its own). The stream holds its outputs and its
// delegate weakly. Each operation's completion is called once, on the queue
// passed with it. Every member may be called from any thread.
class CaptureStream {
  public:
    using Completion = std::function<void(std::expected<void, CaptureStreamError>)>;

    virtual ~CaptureStream() = default;

    // One output per type; adding a second of the same type fails.
    virtual std::expected<void, CaptureStreamError> addStreamOutput(std::weak_ptr<CaptureStreamOutput> output,
                                                                    StreamOutputType type,
                                                                    std::shared_ptr<SerialQueue> queue) = 0;
    virtual std::expected<void, CaptureStreamError> removeStreamOutput(StreamOutputType type) = 0;

    virtual void startCapture(std::shared_ptr<SerialQueue> queue, Completion completion) = 0;
    virtual void stopCapture(std::shared_ptr<SerialQueue> queue, Completion completion) = 0;
    virtual void updateContentFilter(ContentFilter filter, std::shared_ptr<SerialQueue> queue,
                                     Completion completion) = 0;
    virtual void updateConfiguration(StreamConfiguration configuration, std::shared_ptr<SerialQueue> queue,
                                     Completion completion) = 0;
};

}  // namespace orvane
