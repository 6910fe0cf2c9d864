// Filtering the project list as the person types: 1,000 projects of 50 fields each, one query
// per keystroke. The projects' texts are folded when the catalog is applied; a keystroke folds
// only its query and scans the folded texts.

#include "support/VaultWiring.h"

#include <benchmark/benchmark.h>

#include "Vantle/VaultModel/VaultModel.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vantle;

class FixedCatalog final : public ProductionCatalogSource {
public:
    explicit FixedCatalog(SecretCatalog catalog) : catalog_(std::move(catalog)) {}
    SecretCatalog catalog() override { return catalog_; }

private:
    SecretCatalog catalog_;
};

class AvailableKeychain final : public DraftsKeychain {
public:
    void preflight() override {}
    std::optional<SecretBytes> value(const std::string&) override { return std::nullopt; }
    void set(const SecretBytes&, const std::string&) override {}
    void remove(const std::string&) override {}
    std::set<std::string> accounts() override { return {}; }
};

SecretCatalog largeCatalog() {
    static const char* stems[] = {"DATABASE_URL", "STRIPE_SECRET", "SENDGRID_TOKEN", "CAFÉ_SIGNING_KEY", "REDIS_PASSWORD",
                                  "JWT_SECRET",   "S3_ACCESS_KEY", "MÜNCHEN_API",    "OAUTH_CLIENT",     "SENTRY_DSN"};
    SecretCatalog catalog;
    catalog.version = 1;
    for (int p = 0; p < 1000; ++p) {
        SecretCatalogProject project;
        project.project = (p % 7 == 0 ? "café-service-" : "service-") + std::to_string(p);
        for (int f = 0; f < 50; ++f) {
            SecretCatalogField field;
            field.key = std::string(stems[f % 10]) + "_" + std::to_string(f);
            field.id = "host:" + project.project + ":" + field.key;
            project.fields.push_back(std::move(field));
        }
        catalog.projects.push_back(std::move(project));
    }
    return catalog;
}

std::shared_ptr<VaultModel> loadedModel() {
    vantle::testing::VaultWiring w;
    VaultModel::Ports& d = w.model;
    d.client = std::make_shared<FixedCatalog>(largeCatalog());
    d.keychain = std::make_shared<AvailableKeychain>();
    d.appRole = AppRole::admin;
    // Defaults in a folder that does not exist: nothing is read from the person's own settings.
    d.defaults = std::make_shared<UserDefaults>(std::filesystem::temp_directory_path() / "vantle-benchmark-absent" / "defaults.json");
    // No main queue and no threads: the load runs inline, so the model is ready on return.
    d.background = [](std::function<void()> job) { job(); };
    d.delayed = [](std::chrono::milliseconds, std::function<void()>) {};
    auto model = vantle::testing::wireVaultModel(std::move(w));
    model->start();
    return model;
}

// The keystrokes of typing a query that matches a few fields deep in the list, then one that
// matches nothing (the worst case: every text of every project is scanned).
void BM_FilterPerKeystroke(benchmark::State& state) {
    static const std::shared_ptr<VaultModel> model = loadedModel();
    const std::vector<std::string> keystrokes = {"m", "mu", "mun", "munc", "MUNCH", "münche", "zq", "zqx", "zqxj"};
    std::size_t i = 0;
    std::size_t shown = 0;
    for (auto _ : state) {
        model->setSearchQuery(keystrokes[i++ % keystrokes.size()]);
        shown += model->filteredProjects().size();
    }
    benchmark::DoNotOptimize(shown);
    state.counters["projects"] = static_cast<double>(model->projects().size());
}
BENCHMARK(BM_FilterPerKeystroke)->Unit(benchmark::kMicrosecond);

// A query that matches nothing: the full scan of 1,000 names and 50,000 keys.
void BM_FilterNoMatch(benchmark::State& state) {
    static const std::shared_ptr<VaultModel> model = loadedModel();
    for (auto _ : state) {
        model->setSearchQuery("zqxj");
        benchmark::DoNotOptimize(model->filteredProjects());
    }
}
BENCHMARK(BM_FilterNoMatch)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
