#include "audio/audio_layer.hpp"
