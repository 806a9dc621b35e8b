"""A real drift detection model whose two accuracies are chosen by the test."""

from service.core.entity.drift_detection_model import DriftDetectionModel


class FixedAccuracyModel(DriftDetectionModel):
    """Trains as usual, then reports the accuracies set on the class."""

    accuracies = (None, None)

    def generate(self, *args):
        super().generate(*args)
        self.base_client_accuracy, self.base_predicted_accuracy = self.accuracies
