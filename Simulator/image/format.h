// Card-image writer: a fresh FAT12/16/32 volume laid out as a new SD card has it (an MBR with
// one aligned partition, or a superfloppy). Follows the Microsoft FAT on-disk format and the
// MBR partition table layout. Self-contained: needs only the C++ standard library.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

// Writes (replacing) the image at path: mib MiB (1 to kImageMaxMiB), fatBits 12, 16, 32 or 0 to choose
// by size (up to 16 MiB FAT12, up to 2 GiB FAT16, above FAT32), a partition table unless
// superfloppy. Returns false with a one-line reason in error: bad size, bad FAT width, a FAT
// width that cannot hold this size, or a host I/O failure.
bool image_format(const std::string &path, unsigned mib, int fatBits, bool superfloppy, std::string &error);
// The same checks without writing anything: true when image_format can lay out this volume.
bool image_layout_ok(unsigned mib, int fatBits, bool superfloppy, std::string &error);
// Where the FAT volume starts in the image, in bytes: 64 KiB below 16 MiB, 1 MiB below 256 MiB,
// 4 MiB from there on, 0 for a superfloppy.
uint64_t image_partition_offset(unsigned mib, bool superfloppy);

// The largest image the writer makes, in MiB.
constexpr unsigned kImageMaxMiB = 32768;

}  // namespace sim

// The names the command line calls.
using sim::image_format;
using sim::image_layout_ok;
using sim::image_partition_offset;
using sim::kImageMaxMiB;
