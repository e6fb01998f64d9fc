#include "jsonmodel/codec.h"

namespace jsonmodel::internal {

std::string_view EffectiveContentType(std::string_view content_type) {
  return content_type == kContentTypeMsgpack ? kContentTypeMsgpack : kContentTypeJSON;
}

}  // namespace jsonmodel::internal
