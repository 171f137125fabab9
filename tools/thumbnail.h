// A segment's thumbnail: the first key frame of a record file decoded (libavcodec), scaled to a
// small width (libswscale) and written as a JPEG (TurboJPEG), through a file beside it renamed at
// the end, so that a reader never sees half a picture. The page's timeline shows it on hover;
// a segment without one gets a plain placeholder there, so failing here loses nothing else.
#pragma once

#include <cstdint>
#include <string>

namespace vlnet::tools {

inline constexpr int kThumbnailWidth = 160;

// False, with the reason, when the record holds no picture that can be decoded or the JPEG
// cannot be written; nothing is left at `jpegPath` then. Its folder is made when missing. The
// recorder's thumbnail maker (archive/recorder.h) is this call with the row's path.
bool MakeThumbnail(const std::string &recordPath, const std::string &jpegPath, std::string &why,
                   int width = kThumbnailWidth);

// A segment's thumbnail where the page looks for it, archive::ThumbnailPath(catalogFolder,
// segmentId).
bool MakeSegmentThumbnail(const std::string &catalogFolder, int64_t segmentId,
                          const std::string &recordPath, std::string &why);

} // namespace vlnet::tools
