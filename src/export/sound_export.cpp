/*
 * Decodes the sound asset's audio and writes it with the export settings; a decoding error passes
 * through unchanged, while a writing error is wrapped by export_failed.
 */
#include "export/sound_export.hpp"

#include "decoders/sound/sound_bank.hpp"
#include "export/export_routines.hpp"

namespace evil_within {

kelvor::Result<void, AssetError> export_sound_kind(const SoundAsset& asset, const GameJobContext& context) {
    auto audio = read_sound(asset);
    if (!audio) return kelvor::err(audio.error());
    auto written = export_sound(context.settings, asset, *audio);
    if (!written) return kelvor::err(export_failed(written.error()));
    return {};
}

}  // namespace evil_within
