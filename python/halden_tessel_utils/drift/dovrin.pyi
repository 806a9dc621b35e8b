

class DriftTrainer:
    """
    Wrapper class that validates the input and provides methods to train the drift model and archive it. Packaged in the halden_tessel_utils library and used in notebooks.
    """

    def __init__(self, training_dataframe: object | None, drift_detection_input: object | None) -> None: ...

    def _validate_drift_input(self, training_dataframe: object | None, drift_detection_input: object | None) -> None:
        """
        Checks the problem type, label, feature and categorical columns; raises Exception on the first failure.
        """

    def generate_drift_detection_model(self, score: object | None, optimise: object | None = True, callback: object | None = None, progress_bar: object | None = True, batch_size: object | None = 5000, check_for_ddm_quality: object | None = True, ddm_quality_check_threshold: object | None = 0.3) -> None:
        """
        Trains the drift detection model and drops it, with a warning, when its predicted accuracy is too far from the client model's.
        """

    def learn_constraints(self, progress_bar: object | None = True, two_column_learner_limit: object | None = 200, categorical_unique_threshold: object | None = 0.8, debug: object | None = False, user_overrides: object | None = []) -> None:
        """Learns the data constraints of the training frame."""

    def run(self, persist_archive: object | None = False, path_prefix: object | None = '.', file_name: object | None = 'drift_detection_model.tar.gz', callback: object | None = None, debug: object | None = False, progress_bar: object | None = True) -> object:
        """
        Trains the model, learns the constraints and returns the archive bytes, or writes the archive file when persist_archive is true.
        """

    def get_archive(self) -> object:
        """
        The gzip tar archive of the model, its properties and the constraints, as bytes; None when there is neither a model nor constraints.
        """

    def create_archive(self, path_prefix: object | None = '.', file_name: object | None = 'drift_detection_model.tar.gz') -> None:
        """
        Writes the archive file path_prefix/file_name through DriftDetectionModel.create_model_tar.
        """

    @staticmethod
    def create_model_tar(drift_detection_model: object | None, constraints: object | None = None, path_prefix: object | None = '.', file_name: object | None = 'drift_detection_model.tar.gz') -> None:
        """Deprecated: writes the archive file of a model and a constraint set."""
