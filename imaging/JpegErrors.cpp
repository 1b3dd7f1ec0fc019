/*
 * Turns libjpeg's fatal errors, and optionally warnings, into a longjmp.
 */
#include "JpegErrors.h"

void JpegErrorExit(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->message);
  std::longjmp(errors->jump, 1);
}

void JpegSilence(j_common_ptr, int) {}

void JpegWarningExit(j_common_ptr cinfo, int level) {
  if (level < 0) JpegErrorExit(cinfo);
}

jpeg_error_mgr* InitJpegErrors(JpegErrorManager& errors) {
  // Must come first: it fills in every handler, the two replaced below included, and supplies the
  // format_message that JpegErrorExit calls.
  jpeg_std_error(&errors.pub);
  errors.pub.error_exit = JpegErrorExit;
  errors.pub.emit_message = JpegSilence;
  errors.message[0] = '\0';
  return &errors.pub;
}
