#include <oauth2/pkce.h>

#include <oauth2/encoding.h>

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace oauth2 {

namespace {
// Fills the buffer from the kernel's generator; it blocks only until the generator is seeded.
void systemRandom(char* a_pOut, size_t a_nCount)
{
    size_t done = 0;
    while (done < a_nCount) {
        const ssize_t n = getrandom(a_pOut + done, a_nCount - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::abort(); // no random source: never hand out a predictable verifier
        }
        done += static_cast<size_t>(n);
    }
}

random_char_generator& generator()
{
    static random_char_generator s_generator;
    return s_generator;
}
} // namespace

char random_char_generator::generate_char()
{
    char c;
    systemRandom(&c, 1);
    return c;
}

char random_char()
{
    return generator().generate_char();
}

std::string random(size_t a_count)
{
    std::string out(a_count, '\0');
    if (a_count)
        systemRandom(out.data(), a_count);
    return out;
}

std::string random_base64(size_t a_count)
{
    return base64_encode(random(a_count));
}

std::string code_challenge_sha256(const std::string& a_verifier)
{
    return base64_urlencode_no_padding(sha256_digest(a_verifier));
}

PKCE::PKCE()
{
    generate_key();
}

void PKCE::generate_state()
{
    state = base64_urlencode_no_padding(random(32));
}

void PKCE::generate_key()
{
    generate_state();
    code_challenge_method = "S256";
    code_verifier = base64_urlencode_no_padding(random(32));
    code_challenge = code_challenge_sha256(code_verifier);
}

} // namespace oauth2
