// Secure storage: files of the TA that the TEE keeps confidential and
// integrity-protected across reboots.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "platform/invoke.h"

// Open flags (the platform takes POSIX-style values).
constexpr uint32_t VAEL_SFS_RDONLY = 0x0;
constexpr uint32_t VAEL_SFS_WRONLY = 0x1;
constexpr uint32_t VAEL_SFS_RDWR = 0x2;
constexpr uint32_t VAEL_SFS_CREATE = 0x40;
// With VAEL_SFS_CREATE: the open fails when the file already exists, so a
// create never replaces a file that is there.
constexpr uint32_t VAEL_SFS_EXCL = 0x80;
constexpr uint32_t VAEL_SFS_TRUNC = 0x200;

// Descriptor value of a failed open.
constexpr int32_t VAEL_SFS_INVALID_FD = 0;
// read/write result of a failed call.
constexpr int32_t VAEL_SFS_IO_ERROR = -1;

extern "C" {
// Opens path (an absolute TA path, "/dir/file") with VAEL_SFS_* flags; a
// descriptor, or VAEL_SFS_INVALID_FD on failure.
int32_t vael_sfs_open(const char *path, uint32_t flags);
// Writes the file's size to *size; 0 on success.
int32_t vael_sfs_getSize(int32_t fd, uint32_t *size);
// Reads up to length bytes at the file position; the count, or VAEL_SFS_IO_ERROR.
int32_t vael_sfs_read(int32_t fd, uint8_t *buf, uint32_t length);
// Writes length bytes at the file position; the count, or VAEL_SFS_IO_ERROR.
int32_t vael_sfs_write(int32_t fd, const uint8_t *buf, uint32_t length);
// Closes the descriptor (it is gone even when the result is an error); 0 on
// success. What was written through a descriptor appears in the file whole
// at a successful close, or not at all.
int32_t vael_sfs_close(int32_t fd);
}
