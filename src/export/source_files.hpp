#pragma once
// The files an export run makes from one source (an image, a virtual-texture
// layer) and writes to several folders: the first is saved with the size and
// hash of its bytes, and the others are copies of it, made only while it
// still holds those bytes.

#include <filesystem>
#include <optional>

#include "export/export_routines.hpp"
#include "kelvor/app/run_files.hpp"
#include "kelvor/texture/image.hpp"
#include "kelvor/texture/image_file_type.hpp"
#include "kelvor/utils/result.hpp"

namespace evil_within {

// Saves the image as `type` at `path`, as Image::save does (under a
// temporary name renamed when complete; nothing is created for a refused
// format), and gives the file with the size and hash of the bytes written,
// read back before the file takes its name.
kelvor::Result<kelvor::RunSourceFile, ExportFailure> save_source_file(const kelvor::Image& image,
                                                                      const std::filesystem::path& path,
                                                                      kelvor::ImageFileType type);

// Copies the source's file `from` to `to` (its folder created; under a
// temporary name renamed when complete) when `from` still holds the bytes
// written to it. None when it does not (gone, unreadable, or replaced since);
// else the outcome of the copy: written, or the write's failure.
std::optional<kelvor::RunFileOutcome> copy_source_file(const kelvor::RunSourceFile& from,
                                                       const std::filesystem::path& to);

}  // namespace evil_within
