#pragma once
// The local emulators' fixed addresses and the well-known development keys their images
// accept. The keys are public, so they are only ever meant for loopback endpoints.
#include <cstdint>
#include <string_view>

namespace corvane {

inline constexpr std::uint16_t kLocalSqlPort = 1433;
// The name of the local SQL container the SQL Dev block starts and the console works with.
inline constexpr std::string_view kSqlDevContainer = "vesk-sql-dev";

inline constexpr int kCosmosEmulatorPort = 8081;
inline constexpr std::string_view kCosmosEmulatorEndpoint = "http://localhost:8081";
inline constexpr std::string_view kCosmosEmulatorKey =
    "Zq8VnB2rTw6yLp4Hs0Kd9Xm3Jc7Gf1Ua5Re8Ni2Ob6Qt4Yv0Wx3Ez7Cl9Dk1Mh5Sj8Pu2Ig6Af4Rb0Tn3Vq7Ls==";

// The Service Bus emulator's SAS key name and key.
inline constexpr std::string_view kSbEmulatorKeyName = "RootManageSharedAccessKey";
inline constexpr std::string_view kSbEmulatorKey = "DEV_PLACEHLDR";
// The two above as the emulator's connection string.
inline constexpr std::string_view kSbEmulatorConnectionString =
    "Endpoint=sb://localhost;SharedAccessKeyName=RootManageSharedAccessKey;SharedAccessKey=DEV_PLACEHLDR;"
    "UseDevelopmentEmulator=true;";

}  // namespace corvane
