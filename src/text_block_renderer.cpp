/*
 * Turns a run-time choice of line ends into a call of the matching template instance.
 */
#include "text_block_renderer.h"

namespace paklist {

std::size_t render_text_block(LineEnds ends, const QwkBlock& block,
                              std::span<unsigned char, kTextBlockRoom> out) {
  // Any value other than CrLf renders with bare line feeds.
  return ends == LineEnds::CrLf ? render_text_block<LineEnds::CrLf>(block, out)
                                : render_text_block<LineEnds::Lf>(block, out);
}

}  // namespace paklist
