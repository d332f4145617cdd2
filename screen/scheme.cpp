#include "screen/scheme.h"

namespace screen {

// Until the settings are loaded: the blue scheme and the default captions.
uint8_t normal_attr = 0x1F;
uint8_t highlight_attr = 0x1E;
uint8_t box_text_color = 0;
uint8_t box_back_color = 7;
int16_t label_spacing = 3;
std::string key1_label = "   Key #1";
std::string key2_label = "   Key #2";

}  // namespace screen
