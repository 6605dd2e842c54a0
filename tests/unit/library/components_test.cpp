// Exception type and component base.
#include <gtest/gtest.h>

#include "wyn/platform.h"
#include "wynBiometrics/wynBiometrics_Client.h"

namespace wyn {
namespace {

TEST(TwynBiometricsExceptionTest, KeepsMessageAndCodeUnchanged) {
  const TwynBiometricsException e(u"Database not found: %s", 5002);
  EXPECT_EQ(e.Code(), 5002);
  EXPECT_EQ(e.Message(), u"Database not found: %s");
  EXPECT_STREQ(e.what(), "Database not found: %s");
  const TwynBiometricsException empty(u"", -2146861053);
  EXPECT_EQ(empty.Message(), u"");
  EXPECT_EQ(empty.Code(), -2146861053);
}

TEST(EAbortTest, IsTheSilentAbort) {
  const EAbort abort;
  EXPECT_EQ(abort.Message(), u"Operation aborted");
  EXPECT_NE(dynamic_cast<const Exception*>(&abort), nullptr);
}

TEST(ComponentTest, VersionOfEveryComponent) {
  TwynBiometrics_Component component;
  TwynBiometrics_Client client;
  EXPECT_EQ(component.Version(), u"1.4.0.0");
  EXPECT_EQ(client.Version(), u"1.4.0.0");
}

// A component that remembers a peer and forgets it when the peer goes away.
class Holder : public TwynBiometrics_Component {
 public:
  using TwynBiometrics_Component::TwynBiometrics_Component;
  void Hold(TComponent* peer) {
    peer_ = peer;
    FreeNotification(peer);
  }
  TComponent* peer_ = nullptr;

 protected:
  void Notification(TComponent* c, TOperation op) override {
    if (op == TOperation::opRemove && c == peer_) {
      peer_ = nullptr;
    }
  }
};

TEST(ComponentTest, OwnerDestroysOwnedAndPeersAreNotified) {
  auto* owner = new TwynBiometrics_Component();
  auto* holder = new Holder(owner);
  auto* peer = new TwynBiometrics_Component(owner);
  holder->Hold(peer);
  EXPECT_EQ(owner->ComponentCount(), 2u);
  EXPECT_EQ(holder->Owner(), owner);

  delete peer;  // leaves its owner and clears the holder's reference
  EXPECT_EQ(holder->peer_, nullptr);
  EXPECT_EQ(owner->ComponentCount(), 1u);
  delete owner;  // destroys the holder too (ASan would report a leak otherwise)
}

}  // namespace
}  // namespace wyn
