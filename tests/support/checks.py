"""Checks for the Python oracles: a failed check is recorded and printed, not
raised, so that one run reports every difference; findings() runs a verifier
quietly on input that must fail it and returns what the verifier found."""
import subprocess


class Checks:
    def __init__(self):
        self.failures = []
        self.quiet = False  # while a tampered input is checked, its failures are expected

    def __call__(self, cond, what):
        if not cond:
            self.failures.append(what)
            if not self.quiet:
                print("FAIL:", what)
        return cond

    def findings(self, verify, *args):
        """What verify(*args) finds wrong (an exception counts)."""
        saved, self.failures, self.quiet = self.failures, [], True
        try:
            verify(*args)
            found = self.failures
        except Exception as e:  # input that does not even open is a finding too
            found = self.failures + ["raised %s" % type(e).__name__]
        finally:
            self.failures, self.quiet = saved, False
        return found

    def summary(self, passed):
        """Prints the verdict; the exit code."""
        if self.failures:
            print("%d check(s) failed" % len(self.failures))
            return 1
        print(passed)
        return 0


def run(args, **kw):
    return subprocess.run(args, check=True, capture_output=True, **kw)
