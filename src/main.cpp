// Program entry of Zelka: builds the game's asset manager and the
// description of the application, and hands both to the framework, which
// runs the windows until the main window closes.
#include <memory>
#include <utility>

#include "evil_within/evil_within.hpp"
#include "kelvor/app/run_app.hpp"

namespace {

kelvor::AppDescription zelka_description() {
    kelvor::AppDescription d;
    d.file_filters = {kelvor::FileFilter{"Evil Within Files (*.tangoresource, *.ptr)", {"tangoresource", "ptr"}}};
    d.columns = {
        kelvor::AssetColumn{"Name", std::nullopt, 350, kelvor::kColumnNotSortable},
        kelvor::AssetColumn{"Type", std::nullopt, 115, kelvor::kColumnNotSortable},
        kelvor::AssetColumn{"Status", std::nullopt, 150, kelvor::kColumnNotSortable},
        kelvor::AssetColumn{"Info", kelvor::Rgba{0.75f, 0.75f, 0.75f, 1.0f}, 250, kelvor::kColumnNotSortable},
    };
    d.settings = kelvor::default_settings();
    d.name = "Zelka";
    d.organisation = "Brennic";
    d.version = ZELKA_VERSION;
    d.description = "Evil Within Asset Extractor";
    d.legal_notice = "Zelka is not affiliated with the makers or publishers of The Evil Within.";
    d.website = "https://zelka.brennic.example";
    d.donate_url = "https://zelka.brennic.example/donate";
    // Anything sent before the real channel exists is lost.
    d.controller = kelvor::placeholder_sender();
    return d;
}

}  // namespace

int main() {
    kelvor::AppDescription description = zelka_description();
    // The game's asset manager, shared by the application and its jobs.
    description.asset_manager = std::make_shared<const evil_within::GameAssetManager>();
    kelvor::run_app(std::move(description));
    return 0;
}
