// The streaming engine: a clip too long to decode whole plays from its open
// file. Its mixer channel loops a short silent chunk whose samples an effect
// callback replaces, on the audio thread, with samples that the game's thread
// has read from the file and converted whenever events are pumped (every
// frame, and every millisecond while a clip plays). The queue between the two
// threads is the only state they share, under one mutex.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/sdl/converter.hpp"
#include "platform/sdl/pcm.hpp"

struct Mix_Chunk;

namespace archive {
class FileLayer;
}

namespace platform {

class ClipStream {
 public:
  // Takes over `file`, an open stream of `files` (which must outlive the
  // clip), whose samples, laid out as `plain`, are the `data_size` bytes at
  // `data_offset`. Null, with the file closed, when the stream cannot be set
  // up. The mixer must be open.
  static std::unique_ptr<ClipStream> Open(archive::FileLayer& files, int file,
                                          const PlainFormat& plain, std::size_t data_offset,
                                          std::size_t data_size, const OutputFormat& output);
  ~ClipStream();
  ClipStream(const ClipStream&) = delete;
  ClipStream& operator=(const ClipStream&) = delete;

  // Plays from the top on `channel`, stopping an earlier play. False when
  // the mixer refuses.
  bool Start(int channel);
  // While playing: reads and converts ahead, or stops once all was played.
  void Feed();
  // Bytes converted and waiting for the mixer.
  std::size_t QueuedBytes();

 private:
  ClipStream(archive::FileLayer& files, int file) : files_(files), file_(file) {}
  void Stop();
  void TopUp();
  static void SDLCALL Effect(int channel, void* out, int length, void* self);

  archive::FileLayer& files_;
  const int file_;  // file layer stream, open for the clip's life
  std::size_t data_offset_ = 0;
  std::size_t data_size_ = 0;
  std::size_t consumed_ = 0;
  std::size_t block_ = 1;          // bytes of one sample frame in the file
  double output_per_block_ = 1.0;  // bytes of output one sample frame becomes
  std::unique_ptr<SampleConverter> converter_;
  Mix_Chunk* silence_ = nullptr;
  int channel_ = -1;  // the mixer channel while playing

  std::mutex lock_;  // guards `ready_` and `source_done_`
  std::deque<std::uint8_t> ready_;
  bool source_done_ = false;
  std::atomic<bool> drained_{false};
};

}  // namespace platform
