#pragma once
// Export of listed sounds.

#include "catalogue/asset_error.hpp"
#include "catalogue/game_asset.hpp"
#include "kelvor/utils/result.hpp"
#include "store/game_store.hpp"

namespace evil_within {

// Reads one language version from its bank and streamed data file as PCM and
// writes it as the audio file types of the settings (WAV, FLAC) into the
// sounds folder. Runs inside the asset's export job.
kelvor::Result<void, AssetError> export_sound_kind(const SoundAsset& asset, const GameJobContext& context);

}  // namespace evil_within
