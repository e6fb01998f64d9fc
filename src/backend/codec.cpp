#include "backend/codec.h"

namespace backend::internal {

std::string_view EffectiveContentType(std::string_view content_type) {
  return content_type == kContentTypeMsgpack ? kContentTypeMsgpack : kContentTypeJSON;
}

}  // namespace backend::internal
