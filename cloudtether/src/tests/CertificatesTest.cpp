#include "cloudtether/src/Certificates.h"

#include "cloudtether/src/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <fstream>
#include <sstream>

using cttest::data;

namespace {

std::string readText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string subjectCN(const Certificate& c)
{
    char buf[256] = "";
    X509_NAME_get_text_by_NID(X509_get_subject_name(c.cert), NID_commonName, buf, sizeof buf);
    return buf;
}

} // namespace

TEST(KeyTest, loadsAPrivateKeyAndGivesItsPublicHalf)
{
    Key key;
    ASSERT_TRUE(key.load_private_pem(data("device.key"))) << key.error;
    EXPECT_EQ(key.get_public_pem(), readText(data("device-pub.pem")));
    ASSERT_TRUE(key.load_private_pem(data("other-rsa.key"))) << key.error;
}

TEST(KeyTest, failuresNameTheirCause)
{
    Key key;
    EXPECT_EQ(key.get_public_pem(), "");
    EXPECT_EQ(key.error, "no key loaded");
    EXPECT_FALSE(key.load_private_pem("/nonexistent/k.pem"));
    EXPECT_EQ(key.error, "failed to open private key file '/nonexistent/k.pem': No such file or directory");
    EXPECT_FALSE(key.load_private_pem(data("device.pem"))); // a certificate is no key
    EXPECT_EQ(key.error.rfind("error:", 0), 0u) << key.error;
    EXPECT_EQ(key.pkey, nullptr);
}

TEST(CertificateTest, loadsTheFirstCertificateOfAFileOrText)
{
    Certificate c;
    ASSERT_TRUE(c.load_pem_file(data("bundle.pem"))) << c.error;
    EXPECT_EQ(subjectCN(c), "SN1");
    // A second load replaces the first.
    ASSERT_TRUE(c.load_pem(readText(data("ca.pem")))) << c.error;
    EXPECT_EQ(subjectCN(c), "qov-test-ca");
    EXPECT_FALSE(c.load_pem(readText(data("garbage.pem"))));
    EXPECT_EQ(c.error.rfind("error:", 0), 0u) << c.error;
    EXPECT_EQ(c.cert, nullptr);
    EXPECT_FALSE(c.load_pem_file("/nonexistent/c.pem"));
    EXPECT_EQ(c.error, "failed to open certificate file '/nonexistent/c.pem': No such file or directory");
}

TEST(CertificateTest, privateKeyCheckTellsMatchMismatchAndMissingParts)
{
    Certificate c;
    EXPECT_FALSE(c.check_private_key(data("device.key")));
    EXPECT_EQ(c.error, "no certificate loaded");
    ASSERT_TRUE(c.load_pem_file(data("device.pem")));
    EXPECT_TRUE(c.check_private_key(data("device.key"))) << c.error;
    EXPECT_FALSE(c.check_private_key(data("other-rsa.key")));
    EXPECT_EQ(c.error.rfind("cert and private key mismatch: ", 0), 0u) << c.error;
    EXPECT_FALSE(c.check_private_key("/nonexistent/k.pem"));
    EXPECT_EQ(c.error, "failed to open private key file '/nonexistent/k.pem': No such file or directory");
}

TEST(CertificateStoreTest, loadsEveryCertificateOfTheFile)
{
    CertificateStore s;
    ASSERT_TRUE(s.load_pem_file(data("bundle.pem"))) << s.error;
    STACK_OF(X509_OBJECT)* objs = X509_STORE_get0_objects(s.store);
    EXPECT_EQ(sk_X509_OBJECT_num(objs), 2);
    EXPECT_FALSE(s.load_pem_file(data("garbage.pem")));
    EXPECT_EQ(s.error.rfind("failed to load CA certificates file: ", 0), 0u) << s.error;
    EXPECT_FALSE(s.load_pem_file("/nonexistent/ca.pem"));
}

TEST(OpenSSLHelpersTest, defaultCertFileAndEmptyQueueText)
{
    EXPECT_FALSE(get_openssl_default_cert_file().empty());
    ERR_clear_error();
    std::string empty = get_openssl_error();
    EXPECT_EQ(empty.rfind("error:00000000:", 0), 0u) << empty;
}
