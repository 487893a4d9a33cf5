// The certificate reload on SIGHUP: connections made afterwards get the new certificate; a
// broken replacement is refused and the service keeps serving the one it has.
#include <gtest/gtest.h>

#include "e2e/orvanesd_process.h"

namespace orv::e2e {
namespace {

// The SHA-256 fingerprint of the certificate a new TLS connection to `port` is offered.
std::string offeredFingerprint(ServiceProcess& svc) {
  std::string cmd = "openssl s_client -connect 127.0.0.1:" + std::to_string(svc.port) +
                    " </dev/null 2>/dev/null | openssl x509 -noout -fingerprint -sha256";
  runTool({"sh", "-c", cmd}, svc.dir / "fp.out", svc.dir / "fp.err");
  return readFile(svc.dir / "fp.out");
}

TEST(Reload, SighupServesANewCertificateAndKeepsTheOldOneWhenTheNewIsBroken) {
  ServiceProcess svc;
  svc.makeP12(svc.p12Password);
  svc.start();
  ASSERT_TRUE(svc.waitListening()) << svc.err();
  const std::string first = offeredFingerprint(svc);
  ASSERT_NE(first.find("Fingerprint"), std::string::npos) << first;

  // A new certificate and key under the same password.
  svc.makeP12(svc.p12Password);
  svc.signal(SIGHUP);
  std::string second;
  for (int i = 0; i < 100 && (second.empty() || second == first); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    second = offeredFingerprint(svc);
  }
  EXPECT_NE(second, first) << "the new certificate is not served";
  ASSERT_NE(second.find("Fingerprint"), std::string::npos) << second;

  // A broken replacement: the service says why and keeps serving the certificate it has.
  writeFile(svc.bin / "server.p12", "not a PKCS#12 file");
  svc.signal(SIGHUP);
  for (int i = 0; i < 100 && svc.out().find("Keeping the current certificate") == std::string::npos;
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_NE((svc.out() + svc.err()).find("Keeping the current certificate"), std::string::npos)
      << svc.out() << svc.err();
  EXPECT_FALSE(svc.exited());
  EXPECT_EQ(offeredFingerprint(svc), second);
  EXPECT_EQ(svc.curl("/api/v1").status, 200);
}

}  // namespace
}  // namespace orv::e2e
