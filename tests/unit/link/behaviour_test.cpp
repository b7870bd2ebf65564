// The link library's behaviour table (tests/support/link_behaviour.json) on
// the scripted port: the same cases that the pseudo-terminal and Wine tests
// run against the simulator, here as the bytes the printer sends.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "exchange.h"
#include "fake_port.h"
#include "json.h"

namespace {

struct Case {
  std::string name;
  std::vector<int> script;
  int32_t result;
  std::string data;
};

// "01 2f -- 03": bytes in hex, -- a read that delivers nothing.
std::vector<int> ReadScript(const std::string& text) {
  std::vector<int> script;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    script.push_back(word == "--" ? linklib::ScriptedPort::kSilence : std::stoi(word, nullptr, 16));
  }
  return script;
}

std::vector<Case> ReadTable() {
  std::ifstream file(KELVORA_LINK_BEHAVIOUR, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  const json::ParseResult parsed = json::ParseJson(text.str());
  EXPECT_EQ(parsed.error, "") << KELVORA_LINK_BEHAVIOUR;
  std::vector<Case> cases;
  const json::Value* list = parsed.value.Find("cases");
  if (list == nullptr) return cases;
  for (const json::Value& c : list->elements) {
    const json::Value* script = c.Find("script");
    if (script == nullptr || script->kind == json::Kind::kNull) continue;  // a case about time
    const json::Value* data = c.Find("data");
    cases.push_back({c.Find("name")->text, ReadScript(script->text), std::stoi(c.Find("result")->text),
                     data->kind == json::Kind::kNull ? "" : data->text});
  }
  return cases;
}

TEST(LinkBehaviour, EachCaseOfTheTableOnTheScriptedPort) {
  const std::vector<Case> cases = ReadTable();
  ASSERT_GE(cases.size(), 10u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    linklib::ScriptedPort port(c.script);
    char data[256] = {};
    char status[8] = {};
    ASSERT_EQ(linklib::WriteCommandOn(port, 37, "8", data, status), c.result);
    if (c.result == 0) {
      EXPECT_EQ(std::string(data), c.data);
      EXPECT_STREQ(status, "\x80\x81\x82\x83\x84\x85");
    } else {
      EXPECT_STREQ(data, "");
      EXPECT_STREQ(status, "");
    }
  }
}

}  // namespace
