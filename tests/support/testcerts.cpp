// Test certificates through the openssl command.
#include "tests/support/testcerts.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <vector>

namespace Orvik {
namespace VARN {
namespace Testing {

namespace {

// Runs openssl with `args` without a shell (no quoting of subjects or paths) and its output in
// `log`, which is copied to standard error when the command fails.
bool openssl(const std::vector<std::string> &args, const std::string &log) {
    // The child needs writable, terminated strings, so the pointers refer to local copies. They
    // are built before the fork and stay in place until execvp.
    std::vector<char *> argv;
    std::string program = "openssl";
    argv.push_back(program.data());
    std::vector<std::string> copies(args);
    for (std::string &arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // Only the child's stdout is reopened, so the test's own output is not touched; stderr
        // then joins it in the log.
        FILE *out = freopen(log.c_str(), "w", stdout);
        if (out) dup2(fileno(out), STDERR_FILENO);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails, for example when there is no openssl on the PATH. The
        // status makes the parent report a failure.
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    // A child ended by a signal also falls through to the report below.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    std::ifstream in(log);
    std::fprintf(stderr, "openssl failed:\n%s\n",
                 std::string(std::istreambuf_iterator<char>(in), {}).c_str());
    return false;
}

// Shared by the CA and the server requests. With -nodes the key is not encrypted, so no command
// stops to ask for a passphrase.
const std::vector<std::string> ecKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                        "-nodes"};

// The time `offset` seconds from now in the form that `openssl ca` takes, YYYYMMDDHHMMSSZ in UTC.
std::string certificateTime(int64_t offset) {
    const time_t when = time(nullptr) + time_t(offset);
    tm utc;
    gmtime_r(&when, &utc);
    char text[32];
    strftime(text, sizeof(text), "%Y%m%d%H%M%SZ", &utc);
    return text;
}

}  // namespace

// Sets the paths that issue uses later, so it must succeed before the first issue.
bool TestCA::create(const std::string &folder, const std::string &name) {
    dir = folder;
    caCert = dir + "/" + name + ".pem";
    caKey = dir + "/" + name + ".key";
    // `openssl ca`, unlike `openssl x509`, sets both ends of the validity, so that expired and not yet
    // valid certificates can be made without moving the clock.
    config = dir + "/" + name + ".cnf";
    const std::string files = dir + "/" + name;
    // The database must exist, even if empty, before `openssl ca` runs. The serial is hexadecimal,
    // so the first certificate gets 0x1000. Each unnamed stream closes at the end of its
    // statement, which puts the files on disk before they are needed.
    std::ofstream(files + ".index");
    std::ofstream(files + ".serial") << "1000\n";
    // The policy asks only for a common name, and unique_subject = no lets the CA sign the same
    // subject more than once.
    std::ofstream(config) << "[ca]\ndefault_ca = test\n[test]\ndatabase = " + files +
                                 ".index\nserial = " + files + ".serial\nnew_certs_dir = " + dir +
                                 "\ndefault_md = sha256\npolicy = any\nunique_subject = no\n"
                                 "[any]\ncommonName = supplied\n";
    std::vector<std::string> args = {"req", "-x509", "-days", "2", "-subj", "/CN=VARN test CA " + name};
    args.insert(args.end(), ecKey.begin(), ecKey.end());
    args.insert(args.end(), {"-keyout", caKey, "-out", caCert});
    return openssl(args, dir + "/" + name + ".log");
}

const std::string &TestCA::certFile() const { return caCert; }

// Works in two steps: `openssl req` makes the key and a request, then `openssl ca` signs it with
// the CA's key. The paths in `out` are set first, even if a command then fails. The name must
// differ from the CA's, whose .pem and .key lie in the same folder and would be overwritten.
bool TestCA::issue(const std::string &name, const std::string &altNames, ServerCertificate &out,
                   Validity validity) const {
    std::string base = dir + "/" + name;
    out.certFile = base + ".pem";
    out.keyFile = base + ".key";
    std::string request = base + ".csr";
    std::string extensions = base + ".ext";
    std::ofstream ext(extensions);
    ext << "basicConstraints = CA:FALSE\nkeyUsage = digitalSignature\nextendedKeyUsage = serverAuth\n";
    if (!altNames.empty()) ext << "subjectAltName = " << altNames << "\n";
    // Closing writes the extensions to disk before `openssl ca` reads them.
    ext.close();

    const int64_t hour = 3600, day = 24 * hour;
    // Both ends are offsets in seconds from now. Expired runs from -259200 to -86400, three days
    // ago to one day ago; NotYetValid runs from 86400 to 259200.
    const int64_t from = validity == Validity::Current   ? -hour
                         : validity == Validity::Expired ? -3 * day
                                                         : day;
    const int64_t until = validity == Validity::Current   ? 2 * day
                          : validity == Validity::Expired ? -day
                                                          : 3 * day;

    std::vector<std::string> args = {"req", "-new", "-subj", "/CN=" + name};
    args.insert(args.end(), ecKey.begin(), ecKey.end());
    args.insert(args.end(), {"-keyout", out.keyFile, "-out", request});
    // Signing is skipped when no request could be made. Each command starts the log afresh, so it
    // holds the output of the last one run.
    return openssl(args, base + ".log") &&
           openssl({"ca", "-batch", "-notext", "-config", config, "-cert", caCert, "-keyfile", caKey,
                    "-startdate", certificateTime(from), "-enddate", certificateTime(until), "-in", request,
                    "-extfile", extensions, "-out", out.certFile},
                   base + ".log");
}

bool makeTestCertificates(const std::string &dir, TestCA &ca, ServerCertificate &server) {
    return ca.create(dir) && ca.issue("server", "IP:127.0.0.1,IP:::1,DNS:localhost", server);
}

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
