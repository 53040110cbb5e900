// What a command from the page did: an HTTP status (200, or 4xx/503 with
// the error in words) and what the page may show. Every job of the bridge
// session answers with one, and the routes turn it into the response.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

struct CommandOutcome {
  int status = 200;
  std::string error;
  nlohmann::json result = nlohmann::json::object();

  static CommandOutcome failed(int status, std::string error) {
    CommandOutcome outcome;
    outcome.status = status;
    outcome.error = std::move(error);
    return outcome;
  }
  static CommandOutcome done(nlohmann::json result) {
    CommandOutcome outcome;
    outcome.result = std::move(result);
    return outcome;
  }
};
