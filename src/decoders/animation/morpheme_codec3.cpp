// Codec 3 of morpheme animations: not decoded yet; such animations are
// malformed for this build and their sets skip them.

#include "decoders/animation/morpheme_keys.hpp"

namespace evil_within::morpheme {

kelvor::Result<kelvor::Animation, AssetError> read_morpheme_codec3(BoundedReader&, const MorphemeHeader&,
                                                                   std::span<const kelvor::Bone>,
                                                                   const RigChannelMap&) {
    return kelvor::err(AssetError::invalid_data());
}

}  // namespace evil_within::morpheme
