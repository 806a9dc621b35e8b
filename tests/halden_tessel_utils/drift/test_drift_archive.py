"""The drift archive: members, contents and headers, read back with the standard tar library."""

import gzip
import io
import json
import pickle
import tarfile
import warnings

import pytest
import sklearn
from conftest import FEATURES, drift_input
from fixed_accuracy import FixedAccuracyModel

from halden_tessel_utils.drift import dovrin
from halden_tessel_utils.drift.dovrin import DriftTrainer
from service.core.entity.drift_detection_model import DriftDetectionModel

MODEL, PROPERTIES, CONSTRAINTS = "drift_detection_model.pkl", "ddm_properties.json", "data_drift_constraints.json"
VERSION = "scikit-learn-{}".format(sklearn.__version__)
NOTHING_TO_ARCHIVE = "Archive creation cannot proceed as drift detection model or constraints json does not exist"


def members(archive):
    """{name: (TarInfo, content)} in archive order."""
    with tarfile.open(fileobj=io.BytesIO(archive), mode="r:gz") as tar:
        return {info.name: (info, tar.extractfile(info).read()) for info in tar.getmembers()}


def json_bytes(document):
    return json.dumps(document, indent=4).encode("utf8")


@pytest.fixture(scope="module")
def binary_trainer(frame, client):
    trainer = DriftTrainer(frame, drift_input(client))
    trainer.run(progress_bar=False)
    return trainer


@pytest.fixture
def regression_trainer(frame):
    trainer = DriftTrainer(frame, drift_input(problem_type="regression"))
    trainer.learn_constraints(progress_bar=False)
    return trainer


def test_binary_archive_members_and_contents(binary_trainer):
    found = members(binary_trainer.get_archive())
    assert list(found) == [MODEL, PROPERTIES, CONSTRAINTS]
    model = pickle.loads(found[MODEL][1])
    assert isinstance(model, DriftDetectionModel)
    assert model.base_client_accuracy == binary_trainer.drift_detection_model.base_client_accuracy
    assert found[PROPERTIES][1] == json_bytes({"drift_model_version": VERSION})
    assert found[CONSTRAINTS][1] == json_bytes(binary_trainer.constraints.to_json())


def test_member_headers_are_the_tar_library_defaults(binary_trainer):
    archive = binary_trainer.get_archive()
    fresh = tarfile.TarInfo("x")
    for name, (info, content) in members(archive).items():
        assert info.size == len(content)
        observed = (info.mode, info.uid, info.gid, info.uname, info.gname, info.mtime, info.type, info.linkname)
        assert observed == (fresh.mode, fresh.uid, fresh.gid, fresh.uname, fresh.gname, fresh.mtime,
                            fresh.type, fresh.linkname), name
    assert archive[8] == 2  # gzip's "maximum compression" flag: the library's default level 9
    assert gzip.decompress(archive)[257:265] == b"ustar\x0000"  # POSIX header of the default format


def test_archive_equals_one_written_by_the_tar_library(regression_trainer):
    archive = regression_trainer.get_archive()
    expected = io.BytesIO()
    with tarfile.open(fileobj=expected, mode="w") as tar:
        for name, content in [(PROPERTIES, json_bytes({"drift_model_version": VERSION})),
                              (CONSTRAINTS, json_bytes(regression_trainer.constraints.to_json()))]:
            info = tarfile.TarInfo(name=name)
            info.size = len(content)
            tar.addfile(tarinfo=info, fileobj=io.BytesIO(content))
    assert gzip.decompress(archive) == expected.getvalue()


def test_failed_quality_check_archives_properties_and_constraints(frame, client, monkeypatch):
    monkeypatch.setattr(dovrin, "DriftDetectionModel", FixedAccuracyModel)
    monkeypatch.setattr(FixedAccuracyModel, "accuracies", (0.9, 0.25))
    trainer = DriftTrainer(frame, drift_input(client))
    with pytest.warns(UserWarning):
        archive = trainer.run(progress_bar=False)
    found = members(archive)
    assert list(found) == [PROPERTIES, CONSTRAINTS]
    properties = json.loads(found[PROPERTIES][1])
    assert list(properties) == ["model_drift_enabled", "base_model_accuracy", "base_predicted_accuracy", "message",
                                "drift_model_version"]
    assert (properties["model_drift_enabled"], properties["base_model_accuracy"]) == ("false", 0.9)


def test_get_archive_twice_gives_equal_members(regression_trainer):
    first = members(regression_trainer.get_archive())
    properties = regression_trainer.ddm_properties
    second = members(regression_trainer.get_archive())
    assert regression_trainer.ddm_properties is properties
    assert properties == {"drift_model_version": VERSION}
    assert {name: content for name, (_, content) in first.items()} == {
        name: content for name, (_, content) in second.items()}
    assert regression_trainer.ddm_properties_json.getvalue() == second[PROPERTIES][1]


def test_non_ascii_properties_are_escaped(regression_trainer):
    regression_trainer.ddm_properties = {"note": "écart"}
    content = members(regression_trainer.get_archive())[PROPERTIES][1]
    assert b'"note": "\\u00e9cart"' in content


def test_properties_without_a_json_form_fail(regression_trainer):
    regression_trainer.ddm_properties = {"bad": object()}
    with pytest.raises(TypeError, match="not JSON serializable"):
        regression_trainer.get_archive()


def test_nothing_to_archive(frame):
    trainer = DriftTrainer(frame, drift_input(problem_type="regression"))
    assert trainer.get_archive() is None
    with pytest.raises(Exception) as raised:
        trainer.create_archive()
    assert str(raised.value) == NOTHING_TO_ARCHIVE


def test_create_archive_writes_the_same_members(binary_trainer, tmp_path):
    binary_trainer.ddm_properties = None
    binary_trainer.create_archive(path_prefix=str(tmp_path / "new" / "folder"), file_name="drift.tar.gz")
    assert binary_trainer.ddm_properties is None
    written = members((tmp_path / "new" / "folder" / "drift.tar.gz").read_bytes())
    assert list(written) == [MODEL, PROPERTIES, CONSTRAINTS]
    assert written[PROPERTIES][1] == json_bytes({"drift_model_version": VERSION})
    assert written[CONSTRAINTS][1] == json_bytes(binary_trainer.constraints.to_json())


def test_create_archive_defaults_to_the_working_folder(regression_trainer, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    regression_trainer.create_archive()
    assert list(members((tmp_path / "drift_detection_model.tar.gz").read_bytes())) == [PROPERTIES, CONSTRAINTS]


@pytest.mark.parametrize("with_constraints", [True, False])
def test_deprecated_create_model_tar(binary_trainer, tmp_path, with_constraints):
    constraints = binary_trainer.constraints if with_constraints else None
    with pytest.warns(DeprecationWarning) as caught:
        DriftTrainer.create_model_tar(binary_trainer.drift_detection_model, constraints, str(tmp_path), "old.tgz")
    assert [str(w.message) for w in caught] == [
        "Call to deprecated method. This method will be removed in the next release."]
    written = members((tmp_path / "old.tgz").read_bytes())
    assert list(written) == [MODEL, PROPERTIES] + ([CONSTRAINTS] if with_constraints else [])


@pytest.mark.parametrize(
    "arguments, properties",
    [
        (({"kept": 1}, "DIR", "five.tgz"), {"kept": 1, "drift_model_version": VERSION}),
        ((None, "DIR", "five.tgz"), {"drift_model_version": VERSION}),
        (("DIR", "five.tgz"), {"drift_model_version": VERSION}),
    ],
)
def test_model_tar_writer_takes_both_argument_lists(tmp_path, arguments, properties):
    arguments = tuple(str(tmp_path) if value == "DIR" else value for value in arguments)
    given = arguments[0] if isinstance(arguments[0], dict) else None
    path = DriftDetectionModel.create_model_tar(None, {"version": "0.02"}, *arguments)
    written = members(open(path, "rb").read())
    assert json.loads(written[PROPERTIES][1]) == properties
    assert json.loads(written[CONSTRAINTS][1]) == {"version": "0.02"}
    if given is not None:
        assert given == {"kept": 1}  # the caller's dictionary is not changed


class Unpicklable:
    def __reduce__(self):
        raise ValueError("cannot be pickled")


@pytest.mark.parametrize("model", [Unpicklable(), lambda: None])
def test_model_tar_writer_leaves_no_file_when_pickling_fails(tmp_path, model):
    with pytest.raises((ValueError, AttributeError, pickle.PicklingError)):
        DriftDetectionModel.create_model_tar(model, None, str(tmp_path), "bad.tgz")
    assert list(tmp_path.iterdir()) == []


def test_deprecation_can_be_made_an_error(binary_trainer, tmp_path):
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        with pytest.raises(DeprecationWarning):
            DriftTrainer.create_model_tar(binary_trainer.drift_detection_model, None, str(tmp_path), "x.tgz")
    assert list(tmp_path.iterdir()) == []


def test_feature_columns_survive_pickling(binary_trainer):
    model = pickle.loads(members(binary_trainer.get_archive())[MODEL][1])
    assert model.feature_columns == FEATURES
