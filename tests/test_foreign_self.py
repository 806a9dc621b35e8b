"""An initialiser called on an object that is not an instance of its class
raises the TypeError Python's own initialisers raise and touches nothing
(it once wrote instance state into the foreign object, and the process
died at exit)."""

import subprocess
import sys
import textwrap

SCRIPT = textwrap.dedent("""
    import os
    os.environ["HALDEN_TESSEL_CLOUD_IAM_PUBLIC_KEYS_URL"] = "http://127.0.0.1:9/keys"
    from service.core.constraints.stelvane import DataConstraint
    from service.core.constraints.corbanel import CategoricalNumericRangeConstraint
    from service.core.constraints.lumivar import NumericDistributionConstraint
    from service.core.constraints.learner import (
        ColStatsComputer, DataConstraintLearner, SingleColCtrLearner, TwoColCtrLearner)
    from halden_tessel_utils.common.security.authenticator import (
        Authenticator, CloudTokenAuthenticator, ZEMTokenAuthenticator)
    from halden_tessel_utils.common.security.trevisk import TaskCredentialsClient
    from halden_tessel_utils.drift.dovrin import DriftTrainer

    foreign = [1, 2, 3]
    calls = [
        (DataConstraint, foreign, ()),
        (CategoricalNumericRangeConstraint, foreign, ()),
        # an instance of a sibling class is foreign too
        (CategoricalNumericRangeConstraint, NumericDistributionConstraint(), ()),
        (NumericDistributionConstraint, 0, ()),
        (ColStatsComputer, foreign, (None, None, [], [], False)),
        (SingleColCtrLearner, foreign, (None, None, [], [], False)),
        (TwoColCtrLearner, foreign, (None, None, [], [], False)),
        (DataConstraintLearner, 0, (None, [], [], False)),
        (Authenticator, foreign, ("Bearer abc",)),
        (CloudTokenAuthenticator, list, ("token", "http://127.0.0.1:9/keys")),
        (ZEMTokenAuthenticator, foreign, ("token", "http://127.0.0.1:9/keys")),
        (TaskCredentialsClient, foreign, ("token", "account", "iam")),
        (DriftTrainer, foreign, (None, {"enable_drift": False})),
    ]
    for cls, self, args in calls:
        try:
            cls.__init__(self, *args)
        except TypeError as error:
            print(error)
        else:
            print("accepted", cls.__name__)
    assert foreign == [1, 2, 3] and not hasattr(list, "access_token")
    """)


def test_foreign_self_is_refused_as_python_refuses_it():
    done = subprocess.run([sys.executable, "-c", SCRIPT], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    received = ["list", "list", "service.core.constraints.lumivar.NumericDistributionConstraint", "int",
                "list", "list", "list", "int", "list", "type", "list", "list", "list"]
    classes = [
        "service.core.constraints.stelvane.DataConstraint",
        "service.core.constraints.corbanel.CategoricalNumericRangeConstraint",
        "service.core.constraints.corbanel.CategoricalNumericRangeConstraint",
        "service.core.constraints.lumivar.NumericDistributionConstraint",
        "service.core.constraints.learner.ColStatsComputer",
        "service.core.constraints.learner.SingleColCtrLearner",
        "service.core.constraints.learner.TwoColCtrLearner",
        "service.core.constraints.learner.DataConstraintLearner",
        "halden_tessel_utils.common.security.authenticator.Authenticator",
        "halden_tessel_utils.common.security.authenticator.CloudTokenAuthenticator",
        "halden_tessel_utils.common.security.authenticator.ZEMTokenAuthenticator",
        "halden_tessel_utils.common.security.trevisk.TaskCredentialsClient",
        "halden_tessel_utils.drift.dovrin.DriftTrainer",
    ]
    assert done.stdout.splitlines() == [
        "descriptor '__init__' requires a '{}' object but received a '{}'".format(cls, got)
        for cls, got in zip(classes, received)
    ]


def test_subclasses_and_repeated_initialisation_still_work():
    from service.core.constraints.corbanel import CategoricalNumericRangeConstraint
    from service.core.constraints.stelvane import DataConstraint

    class Custom(DataConstraint):
        def __init__(self):
            super().__init__(None, None)
            super().__init__(None, None)

    assert Custom().columns == []
    constraint = CategoricalNumericRangeConstraint()
    DataConstraint.__init__(constraint)
    assert constraint.content == {}
