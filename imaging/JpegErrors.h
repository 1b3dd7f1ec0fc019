// libjpeg's errors as every libjpeg caller here takes them. A fatal error calls error_exit,
// which must not return: JpegErrorExit keeps the message and jumps (longjmp) back to the
// caller's setjmp, in a frame that holds plain data only, so no destructor is skipped and no
// exception crosses the C library. Warnings and trace messages are not printed; a reader
// may make warnings fatal (JpegWarningExit).
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>

// libjpeg's header needs size_t and FILE declared first.
#include <jpeglib.h>

struct JpegErrorManager {
  jpeg_error_mgr pub;  // first, so libjpeg's pointer to it is one to the whole
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// error_exit: the message into `message`, then the jump to `jump`.
[[noreturn]] void JpegErrorExit(j_common_ptr cinfo);
// emit_message: nothing.
void JpegSilence(j_common_ptr cinfo, int level);
// emit_message for readers that take no damaged data: a warning (level -1: libjpeg met
// corrupt or missing data and carries on with made-up samples) is handled as a fatal error
// (the message, then the jump); trace messages are ignored.
void JpegWarningExit(j_common_ptr cinfo, int level);

// libjpeg's standard manager with the two above and no message yet; the result is for the
// decompressor's or compressor's `err`. `jump` is the caller's to set.
jpeg_error_mgr* InitJpegErrors(JpegErrorManager& errors);
