#pragma once
// Filters added to the built-in Liquid engine so that maps written for DotLiquid keep working.
#include "services/liquid/engine.h"

namespace corvane {

class JsonFilterEval : public liquid::FilterEval {
 public:
  liquid::Value evaluate(const liquid::Value& input, liquid::Context& ctx) const override;
  std::string display() const override { return "json"; }
  std::string debug() const override { return "JsonFilterEval"; }
};

class JsonFilter : public liquid::ParseFilter {
 public:
  std::string name() const override { return "json"; }
  std::string description() const override { return "Serialize as JSON string (DotLiquid compat)"; }
  std::unique_ptr<liquid::FilterEval> parse(liquid::FilterArguments) const override {
    return std::make_unique<JsonFilterEval>();
  }
};

class Base64EncodeEval : public liquid::FilterEval {
 public:
  liquid::Value evaluate(const liquid::Value& input, liquid::Context& ctx) const override;
  std::string display() const override { return "Base64Encode"; }
  std::string debug() const override { return "Base64EncodeEval"; }
};

class Base64Encode : public liquid::ParseFilter {
 public:
  std::string name() const override { return "Base64Encode"; }
  std::string description() const override { return "Base64-encode a string (DotLiquid compat)"; }
  std::unique_ptr<liquid::FilterEval> parse(liquid::FilterArguments) const override {
    return std::make_unique<Base64EncodeEval>();
  }
};

class Base64DecodeEval : public liquid::FilterEval {
 public:
  liquid::Value evaluate(const liquid::Value& input, liquid::Context& ctx) const override;
  std::string display() const override { return "Base64Decode"; }
  std::string debug() const override { return "Base64DecodeEval"; }
};

class Base64Decode : public liquid::ParseFilter {
 public:
  std::string name() const override { return "Base64Decode"; }
  std::string description() const override { return "Base64-decode a string (DotLiquid compat)"; }
  std::unique_ptr<liquid::FilterEval> parse(liquid::FilterArguments) const override {
    return std::make_unique<Base64DecodeEval>();
  }
};

}  // namespace corvane
