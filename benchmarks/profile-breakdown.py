#!/usr/bin/env python3
"""Where a recording's CPU time goes, program by program, in milliseconds a read.

    perf script -i <recording> | benchmarks/profile-breakdown.py <reads> <sampling frequency>

With 0 reads (a recording whose number of reads is not known), each part is given as its share
of all the recording's samples instead.

The recording holds call stacks unwound through their debug information (perf record
--call-graph dwarf), so that every sample names the step of a read it belongs to. Each sample is
put in the first part below whose frames its stack holds: what a program pays to start and end
whatever it does (the kernel's exec, the loader's mapping and binding of the shared libraries,
the unmapping at exit), then the steps of a read (OpenSSL's first use of each family of
algorithms in the process, the system-call filter, the custody channel's key agreement, the
running-code checks, the audit line, the protected stores), then the page faults and system
calls of the rest, and what is left. The programs are named as the kernel names them: the tool
`vantle`, the app's lane `Vantle`, the broker by the descriptor it is started from (`5`).
"""

import collections
import sys

# (part, frames that put a sample in it): the first part whose frames the stack holds.
PARTS = (
    ("exec", ("bprm_execve", "__x64_sys_execve", "load_elf_binary")),
    ("loader: mapping and binding libraries", ("_dl_start", "_dl_sysdep_start", "_dl_runtime_resolve_xsavec", "_dl_fixup", "_dl_init")),
    ("exit: unmapping", ("do_exit", "exit_mmap", "__x64_sys_exit_group")),
    ("system-call filter", ("do_seccomp", "seccomp_load", "vantle::Sandbox::apply")),
    ("OpenSSL's first use of an algorithm family", ("ossl_method_construct", "inner_evp_generic_fetch", "evp_generic_fetch", "EVP_CIPHER_fetch",
                                                     "EVP_MD_fetch", "EVP_KDF_fetch", "EVP_MAC_fetch", "EVP_KEYMGMT_fetch", "EVP_KEYEXCH_fetch",
                                                     "EVP_SIGNATURE_fetch", "ossl_provider_activate", "ossl_namemap_stored",
                                                     "OPENSSL_init_crypto")),
    ("custody channel key agreement", ("vantle::P256PrivateScalar", "vantle::CustodyProcessSession::CustodyProcessSession",
                                       "vantle::SealedPipeEndpoint::SealedPipeEndpoint")),
    ("running-code checks", ("vantle::CodeSignatureCheck", "vantle::CheckedSignatures", "vantle::CodeSigningTrust",
                             "vantle::FrozenCustodyBrokerClient::verify", "vantle::CustodyBrokerPeer", "vantle::PeerCodeCheck")),
    ("audit line", ("vantle::OperatorLaneAudit", "vantle::OperatorAuditStore")),
    ("protected stores and home records", ("vantle::KeychainItems", "vantle::ProtectedFolder", "vantle::ProtectedState",
                                           "vantle::HomeRecordAdoption", "vantle::TrustRecordAdoption", "vantle::KeychainStore")),
    ("page faults elsewhere", ("asm_exc_page_fault",)),
    ("system calls elsewhere", ("entry_SYSCALL_64_after_hwframe",)),
)

# A stack the unwinder could not follow far is put by the object its innermost frame runs in.
LEAVES = (
    ("ld-linux", "loader: mapping and binding libraries"),
    ("kernel.kallsyms", "system calls elsewhere"),
    ("libcrypto", "OpenSSL elsewhere"),
    ("libc.so", "the C library elsewhere (allocation, strings)"),
)


def part_of(frames, leaf_object):
    for part, markers in PARTS:
        for frame in frames:
            if frame.startswith(markers):
                return part
    for name, part in LEAVES:
        if name in leaf_object:
            return part
    return "the program's own code and its C++ runtime"


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: perf script | profile-breakdown.py <reads> <sampling frequency>")
    reads, frequency = int(sys.argv[1]), float(sys.argv[2])
    counts = collections.defaultdict(collections.Counter)
    program, frames, objects = None, [], []

    def close():
        if program is not None:
            counts[program][part_of(frames, objects[0] if objects else "")] += 1

    for line in sys.stdin:
        if not line.strip():
            continue
        if not line[0].isspace():
            close()
            program, frames, objects = line.split()[0], [], []
            continue
        fields = line.split()
        if len(fields) >= 2:
            frames.append(fields[1].split("+0x")[0])
            objects.append(fields[-1])
    close()

    order = sorted(counts, key=lambda name: -sum(counts[name].values()))
    total = sum(sum(counter.values()) for counter in counts.values())
    if reads > 0:
        amount = lambda samples: 1000.0 * samples / frequency / reads
        unit = "ms a read"
    else:
        amount = lambda samples: 100.0 * samples / max(total, 1)
        unit = "% of the samples"
    print("  all programs: %.2f %s" % (amount(total), unit))
    for name in order:
        counter = counts[name]
        if sum(counter.values()) * 50 < total:
            continue
        print("  %-8s %.2f %s" % (name, amount(sum(counter.values())), unit))
        for part, samples in counter.most_common():
            print("    %-45s %5.2f" % (part, amount(samples)))


if __name__ == "__main__":
    main()
