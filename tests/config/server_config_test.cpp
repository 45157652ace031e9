#include "config/server_config.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/parser.h"
#include "config/options.h"
#include "config/unpack.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace vigilon::config::server {

// Found by argument-dependent lookup, so outside the anonymous namespace.
bool operator==(const Config& a, const Config& b) {
  return a.Logging.Level == b.Logging.Level && a.Logging.LogPath == b.Logging.LogPath &&
         a.Logging.MaxSize == b.Logging.MaxSize && a.Logging.MaxAge == b.Logging.MaxAge &&
         a.Address == b.Address && a.Port == b.Port && a.MetricsPath == b.MetricsPath &&
         a.SelfMetrics == b.SelfMetrics && a.MaxSeriesPerFamily == b.MaxSeriesPerFamily &&
         a.SeriesTtl == b.SeriesTtl && a.StatePath == b.StatePath &&
         a.WebConfigFile == b.WebConfigFile;
}

void PrintTo(const Config& c, std::ostream* os) {
  *os << "{log: {level: '" << c.Logging.Level << "', log_path: '" << c.Logging.LogPath
      << "', max_size: '" << c.Logging.MaxSize << "', max_age: " << c.Logging.MaxAge
      << "}, address: '" << c.Address << "', port: " << c.Port << ", metricsPath: '"
      << c.MetricsPath << "', self_metrics: " << c.SelfMetrics
      << ", max_series_per_family: " << c.MaxSeriesPerFamily << ", series_ttl: " << c.SeriesTtl
      << ", state_path: '" << c.StatePath << "', web_config_file: '" << c.WebConfigFile << "'}";
}

namespace {

using logger::Level;
using Messages = std::vector<std::pair<Level, std::string>>;

Messages Logged(const test_support::LogCapture& capture) {
  Messages messages;
  for (const logger::Entry& entry : capture.entries()) {
    messages.emplace_back(entry.level, entry.message);
  }
  return messages;
}

constexpr std::int64_t kHour = std::int64_t{3600} * 1'000'000'000;

TEST(DefaultConfig, HoldsTheBuiltInValues) {
  const Config& config = DefaultConfig();
  EXPECT_EQ(config.Logging.Level, "debug");
  EXPECT_EQ(config.Logging.LogPath, "/var/log/exporter.log");
  EXPECT_EQ(config.Logging.MaxSize, "10MB");
  EXPECT_EQ(config.Logging.MaxAge, 168 * kHour);
  EXPECT_EQ(config.Address, "127.0.0.1");
  EXPECT_EQ(config.Port, 8080);
  EXPECT_EQ(config.MetricsPath, "/metrics");
  EXPECT_FALSE(config.SelfMetrics);
  EXPECT_EQ(config.MaxSeriesPerFamily, 0);
  EXPECT_EQ(config.SeriesTtl, 0);
  EXPECT_EQ(config.WebConfigFile, "");
}

class LoadConfigTest : public ::testing::Test {
 protected:
  // Loads `content` (from a file named config.yaml) over the defaults.
  Messages Load(const std::string& content) { return LoadPath(dir_.Write("config.yaml", content)); }

  Messages LoadPath(const std::string& path) {
    config_ = DefaultConfig();
    test_support::LogCapture capture;
    LoadConfig(path, config_);
    return Logged(capture);
  }

  Messages Loaded() const {
    return {{Level::Info, "Loaded config file from: " + dir_.path() + "/config.yaml"},
            {Level::Info, "CommonConfig file loaded"}};
  }

  static Messages ParseFailed(const std::string& error) {
    return {{Level::Error, "Failed to parse config file: " + error},
            {Level::Info, "Use default config"}};
  }

  Config Expected(const std::function<void(Config&)>& change) const {
    Config expected = DefaultConfig();
    change(expected);
    return expected;
  }

  test_support::TempDir dir_;
  Config config_;
};

TEST_F(LoadConfigTest, MissingFileKeepsTheDefaults) {
  const std::string path = dir_.path() + "/missing.yaml";
  EXPECT_EQ(LoadPath(path), (Messages{{Level::Error, "Failed to read config file: open " + path +
                                                         ": no such file or directory"},
                                      {Level::Info, "Use default config"}}));
  EXPECT_EQ(config_, DefaultConfig());
}

TEST_F(LoadConfigTest, EmptyFileLoadsAndChangesNothing) {
  for (const char* content : {"", "# nothing\n"}) {
    EXPECT_EQ(Load(content), Loaded());
    EXPECT_EQ(config_, DefaultConfig());
  }
}

TEST_F(LoadConfigTest, EveryKeyTakesEffect) {
  EXPECT_EQ(Load("log:\n"
                 "  level: info\n"
                 "  log_path: /tmp/x.log\n"
                 "  max_size: 10 mb\n"
                 "  max_age: 1h30m\n"
                 "address: 0.0.0.0\n"
                 "port: 9100\n"
                 "metricsPath: /m\n"
                 "self_metrics: true\n"
                 "max_series_per_family: 10000\n"
                 "series_ttl: 24h\n"
                 "state_path: /var/lib/x/state\n"
                 "web_config_file: /etc/x/web.yml\n"
                 "scrape_uri: http://x/\n"
                 "vigilon_path: /var/log/auth.log\n"),
            Loaded());
  EXPECT_EQ(config_, Expected([](Config& c) {
              c.Logging = {"info", "/tmp/x.log", "10 mb", 90 * kHour / 60};
              c.Address = "0.0.0.0", c.Port = 9100, c.MetricsPath = "/m";
              c.SelfMetrics = true;
              c.MaxSeriesPerFamily = 10000, c.SeriesTtl = 24 * kHour;
              c.StatePath = "/var/lib/x/state", c.WebConfigFile = "/etc/x/web.yml";
            }));
}

TEST_F(LoadConfigTest, ValuesAsWritten) {
  const struct {
    const char* yaml;
    std::function<void(Config&)> change;
  } cases[] = {
      {"log:\n  max_size: 1024\n", [](Config& c) { c.Logging.MaxSize = "1024"; }},
      {"log:\n  max_size: 10MiB\n", [](Config& c) { c.Logging.MaxSize = "10MiB"; }},
      {"log:\n  max_age: 3600000000000\n", [](Config& c) { c.Logging.MaxAge = kHour; }},
      {"log:\n  level: warn\nlog:\n  max_age: 1h\n",
       [](Config& c) { c.Logging.Level = "warn", c.Logging.MaxAge = kHour; }},
      {"port: 0x1F90\n", [](Config& c) { c.Port = 8080; }},
      {"port: 9100.9\n", [](Config& c) { c.Port = 9100; }},
      {"address: yes\n", [](Config& c) { c.Address = "yes"; }},
      {"Port: 1\nmetricspath: /x\nADDRESS: y\n", [](Config&) {}},
      {"log:\n", [](Config& c) { c.Logging = {}; }},
      {"log: ~\nport: 1\n", [](Config& c) { c.Logging = {}, c.Port = 1; }},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Load(c.yaml), Loaded()) << c.yaml;
    EXPECT_EQ(config_, Expected(c.change)) << c.yaml;
  }
}

TEST_F(LoadConfigTest, TypeErrorsKeepTheDefaultsOfTheBadKeysOnly) {
  const struct {
    const char* yaml;
    std::function<void(Config&)> change;
    const char* error;
  } cases[] = {
      {"address: 0.0.0.0\nport: \"9100\"\nmetricsPath: /m\n",
       [](Config& c) { c.Address = "0.0.0.0", c.MetricsPath = "/m"; },
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `9100` into int64"},
      {"log:\n  level: info\n  max_age: 7d\n", [](Config& c) { c.Logging.Level = "info"; },
       "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!str `7d` into time.Duration"},
      {"log: verbose\nport: [1]\naddress: a\n", [](Config& c) { c.Address = "a"; },
       "yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!str `verbose` into logger.Config\n"
       "  line 2: cannot unmarshal !!seq into int64"},
      {"self_metrics: \"true\"\nport: 1\n", [](Config& c) { c.Port = 1; },
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `true` into bool"},
      {"max_series_per_family: many\nseries_ttl: 1h\n", [](Config& c) { c.SeriesTtl = kHour; },
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `many` into int64"},
      {"max_series_per_family: 5\nseries_ttl: 1 day\n", [](Config& c) { c.MaxSeriesPerFamily = 5; },
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `1 day` into time.Duration"},
      {"- port: 1\n", [](Config&) {},
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into exporter.Config"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Load(c.yaml), ParseFailed(c.error)) << c.yaml;
    EXPECT_EQ(config_, Expected(c.change)) << c.yaml;
  }
}

TEST_F(LoadConfigTest, SyntaxErrorKeepsTheDefaults) {
  EXPECT_EQ(Load("port: 9100\naddress: a: b\n"), ParseFailed("yaml: line 2: illegal map value"));
  EXPECT_EQ(config_, DefaultConfig());
}

class UnpackTest : public ::testing::Test {
 protected:
  // Unpacks `path` into settings_, which start as `initial`.
  Status UnpackPath(const std::string& path, config::Settings initial = {}) {
    settings_ = initial;
    test_support::LogCapture capture;
    Status status = Unpack(path, settings_);
    messages_ = Logged(capture);
    return status;
  }
  Status UnpackText(const std::string& content) {
    return UnpackPath(dir_.Write("config.yaml", content));
  }

  test_support::TempDir dir_;
  config::Settings settings_;
  Messages messages_;
};

TEST_F(UnpackTest, ReadsTheScrapeKeysOnly) {
  EXPECT_FALSE(
      UnpackText("port: 9100\nscrape_uri: http://host/\ninsecure: yes\nlog: {level: x}\n"));
  EXPECT_EQ(settings_.ScrapeUri, "http://host/");
  EXPECT_TRUE(settings_.Insecure);
  EXPECT_EQ(messages_, Messages{});
}

TEST_F(UnpackTest, MissingFileIsLoggedAndNoError) {
  const std::string plain_file = dir_.Write("plain", "");
  for (const std::string& path : {dir_.path() + "/missing.yaml", plain_file + "/config.yaml"}) {
    EXPECT_FALSE(UnpackPath(path, {"kept", true}));
    EXPECT_EQ(messages_, (Messages{{Level::Error, path + " file not found"},
                                   {Level::Debug, "Use default config"}}));
    EXPECT_EQ(settings_.ScrapeUri, "kept");
  }
}

TEST_F(UnpackTest, FileWithoutDocumentIsEof) {
  for (const char* content : {"", "# only comments\n\n"}) {
    const Status status = UnpackText(content);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->message(), "EOF");
    EXPECT_EQ(messages_, Messages{});
  }
}

TEST_F(UnpackTest, DecodingErrors) {
  const Status type_error = UnpackText("insecure: \"yes\"\nscrape_uri: http://a/\n");
  ASSERT_TRUE(type_error);
  EXPECT_EQ(type_error->message(),
            "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `yes` into bool");
  EXPECT_EQ(settings_.ScrapeUri, "http://a/");

  const Status syntax_error = UnpackText("scrape_uri: http://a/\ninsecure: [yes\n");
  ASSERT_TRUE(syntax_error);
  EXPECT_TRUE(syntax_error->message().starts_with("yaml: line ")) << syntax_error->message();
  EXPECT_EQ(settings_.ScrapeUri, "");

  const Status scalar = UnpackText("just text\n");
  ASSERT_TRUE(scalar);
  EXPECT_EQ(
      scalar->message(),
      "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `just text` into config.Settings");
}

TEST_F(UnpackTest, ReadErrorComesFromTheDecoder) {
  const Status status = UnpackPath(dir_.path());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message(), "yaml: input error: read " + dir_.path() + ": is a directory");
  EXPECT_EQ(messages_, Messages{});
}

TEST_F(UnpackTest, OpenFailureIsLoggedAndReturned) {
  // A socket has a status but cannot be opened, even by root.
  const std::string path = dir_.path() + "/socket";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  path.copy(address.sun_path, path.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  const Status status = UnpackPath(path);
  ::close(fd);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message(), "open " + path + ": no such device or address");
  EXPECT_EQ(messages_,
            (Messages{{Level::Error, "Failed to open config file: " + status->message()}}));
}

TEST(ConfigOption, DefaultShortLetterAndHelp) {
  cli::Parser parser;
  config::RegisterConfigOption(parser);
  ASSERT_FALSE(parser.Parse("vigilon_exporter", {}, 200).exit);
  EXPECT_EQ(config::ConfigPath(parser), "/etc/kyt-exporter/vigilon-exporter.yaml");
  ASSERT_FALSE(parser.Parse("vigilon_exporter", {"-c", "/tmp/x.yaml"}, 200).exit);
  EXPECT_EQ(config::ConfigPath(parser), "/tmp/x.yaml");

  const cli::Parser::Outcome help = parser.Parse("vigilon_exporter", {"-h"}, 200);
  EXPECT_TRUE(help.exit);
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.err.find("  -h, --help"), std::string::npos) << help.err;
  EXPECT_NE(help.err.find("  -c, --config=\"/etc/kyt-exporter/vigilon-exporter.yaml\"  \n"),
            std::string::npos)
      << help.err;
}

}  // namespace
}  // namespace vigilon::config::server
