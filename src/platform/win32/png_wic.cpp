// PNG decoding on Windows: the Windows Imaging Component decompresses and
// unfilters, and we decide the rest from the file's own chunks, so that every
// file gives the pixels and the alpha that libpng gives it on Linux
// (png_chunks.hpp, png_pixels.hpp).
//
// Bounds. The codec reads from memory, so the file is read whole first, but
// only through PngChunkWalk: the codec is handed the header, the palette and
// the image data, never a text, profile or unknown chunk (so none can inflate
// inside it), and the walk has refused files larger than their header allows,
// sides above kMaxPngSide, pictures of more than kMaxPicturePixels and
// pictures larger than their file could fill. The transparency chunk stays
// with the walk: the codec applies it in ways of its own (one turns 1-bit
// grey with tRNS into black), and the alpha rules are ours to apply. The cost
// counts the chunks held, the codec's output and the pixels; the codec's own
// working memory is its own.
#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <wincodec.h>

#include <algorithm>
#include <vector>

#include "platform/png_chunks.hpp"
#include "platform/png_decode.hpp"
#include "platform/png_pixels.hpp"

namespace platform {
namespace {

constexpr std::size_t kReadStep = 64 * 1024;

struct NativeFormat {
  const GUID* format;
  PixelLayout layout;
};

// The layouts the codec decodes PNGs to; any other is converted to 32-bit BGRA.
const NativeFormat kNativeFormats[] = {
    {&GUID_WICPixelFormatBlackWhite, {Layout::kGrey, 1, 1}},
    {&GUID_WICPixelFormat2bppGray, {Layout::kGrey, 2, 2}},
    {&GUID_WICPixelFormat4bppGray, {Layout::kGrey, 4, 4}},
    {&GUID_WICPixelFormat8bppGray, {Layout::kGrey, 8, 8}},
    {&GUID_WICPixelFormat16bppGray, {Layout::kGrey, 16, 16}},
    {&GUID_WICPixelFormat1bppIndexed, {Layout::kIndexed, 1, 1}},
    {&GUID_WICPixelFormat2bppIndexed, {Layout::kIndexed, 2, 2}},
    {&GUID_WICPixelFormat4bppIndexed, {Layout::kIndexed, 4, 4}},
    {&GUID_WICPixelFormat8bppIndexed, {Layout::kIndexed, 8, 8}},
    {&GUID_WICPixelFormat24bppBGR, {Layout::kBgr, 8, 24}},
    {&GUID_WICPixelFormat24bppRGB, {Layout::kRgb, 8, 24}},
    {&GUID_WICPixelFormat32bppBGR, {Layout::kBgrx, 8, 32}},
    {&GUID_WICPixelFormat32bppBGRA, {Layout::kBgra, 8, 32}},
    {&GUID_WICPixelFormat32bppRGBA, {Layout::kRgba, 8, 32}},
    {&GUID_WICPixelFormat48bppRGB, {Layout::kRgb, 16, 48}},
    {&GUID_WICPixelFormat48bppBGR, {Layout::kBgr, 16, 48}},
    {&GUID_WICPixelFormat64bppRGBA, {Layout::kRgba, 16, 64}},
    {&GUID_WICPixelFormat64bppBGRA, {Layout::kBgra, 16, 64}},
};

// Releases a COM interface when it goes out of scope.
template <typename T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p != nullptr) p->Release();
  }
  T** operator&() { return &p; }
  T* operator->() const { return p; }
};

// COM for this thread for the length of one decode, whatever model the
// thread already chose.
struct ComScope {
  bool started = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  ~ComScope() {
    if (started) CoUninitialize();
  }
};

// The chunks the walk delivers, whole. The buffer is reserved at the file's
// size (which the walk has bounded), so it is never moved; only what the
// walk delivers is ever written, and so resident.
void read_chunks(PngChunkWalk& walk, std::vector<std::uint8_t>& file) {
  if (walk.Size() > 0) file.reserve(static_cast<std::size_t>(walk.Size()));
  for (;;) {
    const std::size_t have = file.size();
    file.resize(have + kReadStep);
    const std::size_t got = walk.Read(file.data() + have, kReadStep);
    file.resize(have + got);
    if (got < kReadStep) return;
  }
}

// The frame's pixels in the codec's layout; `layout` says which.
bool decode_frame(std::vector<std::uint8_t>& file, const DecodedPng& size, PixelLayout& layout,
                  std::vector<std::uint8_t>& rows, std::size_t& stride, PngCost& cost) {
  ComScope com;
  Com<IWICImagingFactory> factory;
  Com<IWICStream> stream;
  Com<IWICBitmapDecoder> decoder;
  Com<IWICBitmapFrameDecode> frame;
  WICPixelFormatGUID format{};
  UINT width = 0, height = 0;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(&factory))) ||
      FAILED(factory->CreateStream(&stream)) ||
      FAILED(stream->InitializeFromMemory(file.data(), static_cast<DWORD>(file.size()))) ||
      FAILED(factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, &decoder)) ||
      FAILED(decoder->Initialize(stream.p, WICDecodeMetadataCacheOnDemand)) ||
      FAILED(decoder->GetFrame(0, &frame)) || FAILED(frame->GetSize(&width, &height)) ||
      FAILED(frame->GetPixelFormat(&format)) || static_cast<int>(width) != size.width ||
      static_cast<int>(height) != size.height) {
    return false;
  }
  IWICBitmapSource* source = frame.p;
  Com<IWICFormatConverter> converter;
  const auto native =
      std::find_if(std::begin(kNativeFormats), std::end(kNativeFormats),
                   [&](const NativeFormat& f) { return IsEqualGUID(*f.format, format); });
  if (native != std::end(kNativeFormats)) {
    layout = native->layout;
  } else {
    layout = PixelLayout{Layout::kBgra, 8, 32};
    if (FAILED(factory->CreateFormatConverter(&converter)) ||
        FAILED(converter->Initialize(frame.p, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                     nullptr, 0.0, WICBitmapPaletteTypeCustom))) {
      return false;
    }
    source = converter.p;
  }
  stride = (static_cast<std::size_t>(width) * layout.bits_per_pixel + 31) / 32 * 4;
  const std::size_t bytes = stride * height;
  cost.peak_bytes = std::max(cost.peak_bytes, file.size() + bytes);
  rows.resize(bytes);
  return SUCCEEDED(source->CopyPixels(nullptr, static_cast<UINT>(stride), static_cast<UINT>(bytes),
                                      rows.data()));
}

bool run_decode(PngInput& input, DecodedPng& out, PngCost& cost) {
  PngChunkWalk walk(input, PngTransparency::kKeep);
  if (!walk.Start()) return false;
  std::vector<std::uint8_t> file;
  read_chunks(walk, file);
  cost.peak_bytes = file.size();
  if (!walk.complete()) return false;

  const PngHeader& header = walk.header();
  out.width = static_cast<int>(header.width);
  out.height = static_cast<int>(header.height);
  PixelLayout layout;
  std::vector<std::uint8_t> rows;
  std::size_t stride = 0;
  if (!decode_frame(file, out, layout, rows, stride, cost)) return false;
  const std::size_t pixel_bytes = static_cast<std::size_t>(out.width) * out.height * 4;
  cost.peak_bytes = std::max(cost.peak_bytes, file.size() + rows.size() + pixel_bytes);
  std::vector<std::uint8_t>().swap(file);
  return convert_pixels(rows, stride, layout, header, walk.chunks(), out);
}

}  // namespace

bool decode_png(PngInput& input, DecodedPng& out, PngCost* cost) {
  PngCost spent;
  out = DecodedPng{};
  // A std::bad_alloc (within the bounds, but more than this machine has)
  // passes on to the loader, as libpng's does; the buffers and the COM
  // objects are freed on the way.
  const bool ok = run_decode(input, out, spent);
  if (cost != nullptr) *cost = spent;
  if (!ok) out = DecodedPng{};
  return ok;
}

}  // namespace platform
