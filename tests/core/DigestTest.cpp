/*
 * Checks MD5, SHA-2 and HMAC against known digests written as lowercase hex. Small helpers run a
 * hash in one call and return text, so tables of input and expected output can drive the tests.
 * The SHA-2 tests run twice, with processor extensions switched on and off. The others cover the
 * context calls: input fed in pieces must match the one-shot result, MD5 must wipe its context,
 * and an HMAC context must be reusable with its key.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/Md5.h"
#include "core/Sha2.h"
#include "core/String.h"

namespace {

std::string Hex(const uint8_t* bytes, size_t n)
{
    return HexString(bytes, n).ToStd();
}

// Runs Init, Update and Final in order on a fresh context. Md5Final takes the digest first and the
// context second, the reverse of Sha256Final and Sha512Final below.
std::string Md5Hex(const std::string& s)
{
    Md5Context ctx;
    Md5Init(&ctx);
    Md5Update(&ctx, s.data(), s.size());
    uint8_t d[16];
    Md5Final(d, &ctx);
    return Hex(d, 16);
}

// The hash is a template argument, so each instantiation has the plain signature std::string(const
// std::string&) and fits the function pointer in the case table. N sizes the buffer that Fn fills,
// so it must equal the digest length, such as 28 for Sha224.
template <size_t N, void (*Fn)(const void*, size_t, uint8_t*)>
std::string ShaHex(const std::string& s)
{
    uint8_t d[N];
    Fn(s.data(), s.size(), d);
    return Hex(d, N);
}

// 56 characters. SHA-224 and SHA-256 append at least one marker byte and an 8-byte length, and 56
// + 9 = 65 no longer fits a 64-byte block, so a second block is needed.
const std::string kTwoBlock256 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// 112 characters, the same edge for 128-byte blocks: SHA-384 and SHA-512 append a marker byte and
// a 16-byte length, and 112 + 17 = 129.
const std::string kTwoBlock512 = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopq"
                                 "rlmnopqrsmnopqrstnopqrstu";

} // namespace

TEST(Digest, Md5ReferenceSuite)
{
    // The runs of 'a' sit on the padding edges. 55 bytes plus 9 of padding fill one block exactly,
    // 56 spill into a second, and 64 leave a second block that holds nothing but padding.
    const std::pair<std::string, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(Md5Hex(input), expected) << "length " << input.size();
}

TEST(Digest, Md5FinalWipesContext)
{
    Md5Context ctx;
    Md5Init(&ctx);
    Md5Update(&ctx, "abc", 3);
    uint8_t d[16];
    Md5Final(d, &ctx);
    Md5Context zero;
    std::memset(&zero, 0, sizeof(zero));
    // Compares the whole object, so any byte left over from the message or the running state fails
    // the test.
    EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof(ctx)), 0);
    uint8_t again[16];
    // Finishing again without Md5Init starts from the zeroed state instead of MD5's starting
    // values, so the digest of "abc" must not come out again.
    Md5Final(again, &ctx);
    EXPECT_NE(Hex(again, 16), Hex(d, 16));
}

// Sha2UseProcessorExtensions hands back the setting it replaces. Keeping that in mBefore lets
// TearDown restore it, even after a failed expectation, so later tests don't inherit this one's
// choice.
class Sha2Paths : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override { mBefore = Sha2UseProcessorExtensions(GetParam()); }
    void TearDown() override { Sha2UseProcessorExtensions(mBefore); }
    bool mBefore = true;
};

// The lambda gives the test names a readable suffix instead of 0 and 1. GoogleTest needs these
// suffixes to be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Digest, Sha2Paths, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Extensions") : std::string("Portable");
                         });

TEST_P(Sha2Paths, ReferenceVectors)
{
    // The rows hold the function and its input, and the hashing happens in the loop. The lengths
    // meet the padding edges from both sides: 55 and 56 for 64-byte blocks, 111 and 112 for
    // 128-byte blocks, since 111 + 17 = 128 still fits one.
    struct Case
    {
        const char* name;
        std::string (*fn)(const std::string&);
        std::string input;
        const char* expected;
    } cases[] = {
        {"224 empty", ShaHex<28, Sha224>, "", "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
        {"224 abc", ShaHex<28, Sha224>, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {"224 two blocks", ShaHex<28, Sha224>, kTwoBlock256,
         "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
        {"224 55", ShaHex<28, Sha224>, std::string(55, 'a'), "fb0bd626a70c28541dfa781bb5cc4d7d7f56622a58f01a0b1ddd646f"},
        {"224 56", ShaHex<28, Sha224>, std::string(56, 'a'), "d40854fc9caf172067136f2e29e1380b14626bf6f0dd06779f820dcd"},
        {"256 empty", ShaHex<32, Sha256>, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"256 abc", ShaHex<32, Sha256>, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"256 two blocks", ShaHex<32, Sha256>, kTwoBlock256,
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"256 55", ShaHex<32, Sha256>, std::string(55, 'a'),
         "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {"256 56", ShaHex<32, Sha256>, std::string(56, 'a'),
         "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {"256 64", ShaHex<32, Sha256>, std::string(64, 'a'),
         "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {"256 million", ShaHex<32, Sha256>, std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"384 empty", ShaHex<48, Sha384>, "",
         "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
        {"384 abc", ShaHex<48, Sha384>, "abc",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {"384 two blocks", ShaHex<48, Sha384>, kTwoBlock512,
         "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
        {"384 111", ShaHex<48, Sha384>, std::string(111, 'a'),
         "3c37955051cb5c3026f94d551d5b5e2ac38d572ae4e07172085fed81f8466b8f90dc23a8ffcdea0b8d8e58e8fdacc80a"},
        {"384 112", ShaHex<48, Sha384>, std::string(112, 'a'),
         "187d4e07cb306103c69967bf544d0dfbe9042577599c73c330abc0cb64c61236d5ed565ee19119d8c31779a38f791fcd"},
        {"512 empty", ShaHex<64, Sha512>, "",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd"
         "47417a81a538327af927da3e"},
        {"512 abc", ShaHex<64, Sha512>, "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423"
         "643ce80e2a9ac94fa54ca49f"},
        {"512 two blocks", ShaHex<64, Sha512>, kTwoBlock512,
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329ee"
         "b6dd26545e96e55b874be909"},
        {"512 111", ShaHex<64, Sha512>, std::string(111, 'a'),
         "fa9121c7b32b9e01733d034cfc78cbf67f926c7ed83e82200ef86818196921760b4beff48404df811b953828274461673c68d04e"
         "297b0eb7b2b4d60fc6b566a2"},
        {"512 112", ShaHex<64, Sha512>, std::string(112, 'a'),
         "c01d080efd492776a1c43bd23dd99d0a2e626d481e16782e75d54c2503b5dc32bd05f0f1ba33e568b88fd2d970929b719ecbb152"
         "f58f130a407c8830604b70ca"},
        {"512 128", ShaHex<64, Sha512>, std::string(128, 'a'),
         "b73d1929aa615934e61a871596b3f3b33359f42b8175602e89f7e06e5f658a243667807ed300314b95cacdd579f3e33abdfbe351"
         "909519a846d465c59582f321"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.fn(c.input), c.expected) << c.name;
}

TEST_P(Sha2Paths, PiecewiseUpdatesMatchOneShot)
{
    std::string data(1000, '\0');
    // 131 is odd, so the bytes run through all 256 values before repeating: 7, 138, 13 and so on.
    // Neighbours differ, so a byte dropped, doubled or moved by one place changes the input.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 131 + 7);
    // Sizes just below, at and just above the 64- and 128-byte blocks make a buffered remainder
    // meet new input in different ways; 1 builds blocks byte by byte and 500 passes several blocks
    // in one call.
    const size_t pieces[] = {1, 3, 55, 63, 64, 65, 127, 128, 129, 500};
    for (size_t piece : pieces)
    {
        Md5Context md5;
        Md5Init(&md5);
        Sha256Context s256;
        Sha256Init(&s256);
        Sha512Context s512;
        Sha512Init(&s512);
        for (size_t off = 0; off < data.size(); off += piece)
        {
            // The last piece may be short: with pieces of 3, the loop reaches offset 999 and 1
            // byte remains.
            const size_t n = std::min(piece, data.size() - off);
            Md5Update(&md5, data.data() + off, n);
            Sha256Update(&s256, data.data() + off, n);
            Sha512Update(&s512, data.data() + off, n);
        }
        uint8_t d5[16], d256[32], d512[64];
        Md5Final(d5, &md5);
        Sha256Final(&s256, d256);
        Sha512Final(&s512, d512);
        EXPECT_EQ(Hex(d5, 16), Md5Hex(data)) << "piece " << piece;
        // The extra parentheses keep the preprocessor from taking the comma in the template
        // argument list as a separator between macro arguments.
        EXPECT_EQ(Hex(d256, 32), (ShaHex<32, Sha256>(data))) << "piece " << piece;
        EXPECT_EQ(Hex(d512, 64), (ShaHex<64, Sha512>(data))) << "piece " << piece;
    }
}

namespace {

// macLength asks for a shortened tag and defaults to the full N bytes. It must not exceed N,
// because Hex reads that many bytes from mac.
template <size_t N, void (*Fn)(const void*, size_t, const void*, size_t, uint8_t*, size_t)>
std::string HmacHex(const std::string& key, const std::string& msg, size_t macLength = N)
{
    uint8_t mac[N];
    Fn(key.data(), key.size(), msg.data(), msg.size(), mac, macLength);
    return Hex(mac, macLength);
}

} // namespace

TEST(Digest, HmacRfc4231Vectors)
{
    const std::string key1(20, '\x0b'), msg1 = "Hi There";
    const std::string key2 = "Jefe", msg2 = "what do ya want for nothing?";
    // 131 bytes is longer than both block sizes, 64 and 128, so all four functions have to hash
    // this key before using it.
    const std::string key6(131, '\xaa'), msg6 = "Test Using Larger Than Block-Size Key - Hash Key First";
    const std::string key5(20, '\x0c'), msg5 = "Test With Truncation";
    struct Case
    {
        const char* name;
        // Filled in while the array is built, because the calls differ in template arguments and
        // tag length; the loop below only compares.
        std::string actual;
        const char* expected;
    } cases[] = {
        {"224 case 1", HmacHex<28, HmacSha224>(key1, msg1), "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22"},
        {"224 case 2", HmacHex<28, HmacSha224>(key2, msg2), "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44"},
        {"224 case 6", HmacHex<28, HmacSha224>(key6, msg6), "95e9a0db962095adaebe9b2d6f0dbce2d499f112f2d2b7273fa6870e"},
        {"224 case 5", HmacHex<28, HmacSha224>(key5, msg5, 16), "0e2aea68a90c8d37c988bcdb9fca6fa8"},
        {"256 case 1", HmacHex<32, HmacSha256>(key1, msg1),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"256 case 2", HmacHex<32, HmacSha256>(key2, msg2),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"256 case 6", HmacHex<32, HmacSha256>(key6, msg6),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"256 case 5", HmacHex<32, HmacSha256>(key5, msg5, 16), "a3b6167473100ee06e0c796c2955552b"},
        {"384 case 1", HmacHex<48, HmacSha384>(key1, msg1),
         "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
        {"384 case 2", HmacHex<48, HmacSha384>(key2, msg2),
         "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649"},
        {"384 case 6", HmacHex<48, HmacSha384>(key6, msg6),
         "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952"},
        {"512 case 1", HmacHex<64, HmacSha512>(key1, msg1),
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914e"
         "eb61f1702e696c203a126854"},
        {"512 case 2", HmacHex<64, HmacSha512>(key2, msg2),
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a3"
         "4d4a6b4b636e070a38bce737"},
        {"512 case 6", HmacHex<64, HmacSha512>(key6, msg6),
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73"
         "f63f0aec8b915a985d786598"},
        // A key of exactly one block is used as is; one byte longer is hashed first.
        {"256 block-size key", HmacHex<32, HmacSha256>(std::string(64, 'k'), "msg"),
         "d62ad25bb128e96ab6ef43464aaf2bb91b5b85f013381e9ba6be747e8d0911b2"},
        {"256 block-size key + 1", HmacHex<32, HmacSha256>(std::string(65, 'k'), "msg"),
         "c65585780e821bd312cfaa440c33cb28d6af6b323d4977ae83934834ce589e38"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(Digest, HmacReinitReusesTheKey)
{
    HmacSha256Context ctx;
    HmacSha256Init(&ctx, "Jefe", 4);
    HmacSha256Update(&ctx, "what do ya ", 11);
    HmacSha256Update(&ctx, "want for nothing?", 17);
    uint8_t first[32];
    HmacSha256Final(&ctx, first, 32);
    EXPECT_EQ(Hex(first, 32), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // No key is passed here, so the context has to keep its keyed state through HmacSha256Final.
    // Only the message starts afresh.
    HmacSha256Reinit(&ctx);
    HmacSha256Update(&ctx, "what do ya want for nothing?", 28);
    uint8_t second[32];
    HmacSha256Final(&ctx, second, 32);
    EXPECT_EQ(Hex(second, 32), Hex(first, 32));
    // Room for 16 bytes only, so Final must write no more than the length it is given. The
    // shortened tag is the leading part of the full one.
    uint8_t shortTag[16];
    HmacSha256Reinit(&ctx);
    HmacSha256Update(&ctx, "what do ya want for nothing?", 28);
    HmacSha256Final(&ctx, shortTag, 16);
    EXPECT_EQ(Hex(shortTag, 16), Hex(first, 16));
}
