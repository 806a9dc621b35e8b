"""The drift detection model: learns, from the training features, where the
client model's predictions are wrong, so that a drop in accuracy can be
estimated on payloads that carry no labels."""

import os
import time

import numpy as np
import pandas as pd
from tqdm.auto import tqdm

from service.core.entity.drift_archive import ARCHIVE_FILE_NAME, archive_bytes
from service.core.files import write_file_atomically

DEFAULT_FILE_NAME = ARCHIVE_FILE_NAME
PREDICTION_COLUMN = "__client_prediction__"
CONFIDENCE_COLUMN = "__client_confidence__"
HELD_OUT_SHARE = 0.2
RANDOM_STATE = 0
SEARCH_FOLDS = 3
# Gradient-boosting settings tried by the search; the first is used without it.
CANDIDATES = (
    {"learning_rate": 0.1, "max_leaf_nodes": 31, "min_samples_leaf": 20},
    {"learning_rate": 0.05, "max_leaf_nodes": 15, "min_samples_leaf": 40},
    {"learning_rate": 0.1, "max_leaf_nodes": 7, "min_samples_leaf": 20},
    {"learning_rate": 0.05, "max_leaf_nodes": 31, "min_samples_leaf": 80},
)
# Histogram gradient boosting takes at most 255 bins a feature; one is kept for missing values.
MAX_CATEGORIES = 254


class DriftDetectionModel:
    """Predicts, per record, the probability that the client model's prediction is correct.

    The client model is reached only through a scoring function ``score``:

    - ``score(features)`` receives a pandas DataFrame holding the feature columns
      (in the order of ``feature_columns``) of at most ``batch_size`` records;
    - it returns, for each record in order, either the predicted label (a 1-D
      array-like of length n) or the class probabilities (a 2-D array-like of
      shape n x k, one column per class, the classes in the sorted order of the
      training labels, as scikit-learn's ``predict_proba`` gives them).

    With probabilities, the client's confidence in its prediction is one of the
    drift detection model's inputs as well.
    """

    def __init__(self, label_column, feature_columns, categorical_columns=None):
        self.label_column = label_column
        self.feature_columns = list(feature_columns)
        self.categorical_columns = list(categorical_columns or [])
        self.classes = None
        self.uses_probabilities = None
        self.model = None
        self.parameters = None
        self.base_client_accuracy = None
        self.base_predicted_accuracy = None

    def generate(self, score, training_data, optimise=True, callback=None, progress_bar=True, batch_size=5000):
        """Trains the model on ``training_data`` (features and label).

        Scores the data through ``score`` in batches of ``batch_size``, learns
        where the predictions are wrong on one part (with a small
        hyper-parameter search when ``optimise`` is true) and measures, on the
        held-out part, the client's accuracy (``base_client_accuracy``) and the
        accuracy this model predicts (``base_predicted_accuracy``). A callable
        ``callback`` is called as ``callback(step, start_time)`` after each of
        the steps "scoring", "training" and "evaluation", with the wall-clock
        time in milliseconds at which the step began.
        """
        if not callable(score):
            raise TypeError(
                "score must be a function that takes a pandas DataFrame of feature columns and returns "
                "predicted labels or class probabilities, got {!r}".format(score)
            )
        if isinstance(batch_size, bool) or not isinstance(batch_size, (int, np.integer)) or batch_size < 1:
            raise ValueError("batch_size must be a positive integer, got {!r}".format(batch_size))
        data = training_data[training_data[self.label_column].notna()]
        if len(data) < 10:
            raise ValueError(
                "The drift detection model needs at least 10 labelled training records, got {}".format(len(data))
            )
        labels = data[self.label_column].to_numpy()
        self.classes = np.unique(labels)
        batches = range(0, len(data), batch_size)
        search = optimise and len(CANDIDATES) > 1
        total = len(batches) + (len(CANDIDATES) if search else 0) + 1
        with tqdm(total=total, desc="Drift detection model", disable=not progress_bar) as bar:
            start = _now_ms()
            output = self._score(score, data[self.feature_columns], batches, batch_size, bar)
            _report(callback, "scoring", start)

            start = _now_ms()
            predicted = self._predicted_labels(output)
            if not np.isin(predicted, self.classes).any():
                raise ValueError(
                    "The score function's predictions share no value with the label column {!r} "
                    "(labels {})".format(self.label_column, list(self.classes))
                )
            correct = predicted == labels
            inputs = self._inputs(data[self.feature_columns], output)
            # scikit-learn is imported where it trains: importing it costs about a second.
            from sklearn.model_selection import train_test_split

            train_x, test_x, train_y, test_y = train_test_split(
                inputs, correct, test_size=HELD_OUT_SHARE, random_state=RANDOM_STATE, stratify=_strata(correct)
            )
            self.parameters = self._search(train_x, train_y, bar) if search else dict(CANDIDATES[0])
            self.model = self._estimator(train_x, train_y, self.parameters).fit(train_x, train_y)
            bar.update(1)
            _report(callback, "training", start)

            start = _now_ms()
            self.base_client_accuracy = float(np.mean(test_y))
            self.base_predicted_accuracy = float(np.mean(self._correct_probability(test_x)))
            _report(callback, "evaluation", start)

    def predict_proba(self, features, client_output):
        """The probability, per record, that the client's prediction is correct.

        ``features`` holds the feature columns; ``client_output`` is what the
        scoring function returned for these records.
        """
        if self.model is None:
            raise ValueError("The drift detection model is not trained; call generate first")
        return self._correct_probability(self._inputs(features[self.feature_columns], np.asarray(client_output)))

    def predicted_accuracy(self, features, client_output):
        """The client model's accuracy on these records, as this model predicts it."""
        return float(np.mean(self.predict_proba(features, client_output)))

    @staticmethod
    def create_model_tar(drift_detection_model, constraints=None, *location, properties=None,
                         path_prefix=".", file_name=DEFAULT_FILE_NAME):
        """Writes the drift archive file ``path_prefix/file_name`` and returns its path.

        ``location`` is either (properties, path_prefix, file_name), the order in
        which the drift trainer's ``create_archive`` passes them, or the older
        (path_prefix, file_name); a third argument that is a dictionary or None
        is the properties. ``constraints`` is a constraint set's JSON object or
        None. The archive holds "drift_detection_model.pkl" (when there is a
        model), "ddm_properties.json" (the properties plus
        "drift_model_version") and "data_drift_constraints.json" (when there
        are constraints). The folder is created when missing; the file is
        replaced whole, so a failed write leaves no partial archive. Errors of
        folder creation, pickling and writing propagate.
        """
        rest = list(location)
        if rest and (rest[0] is None or isinstance(rest[0], dict)):
            properties = rest.pop(0)
        if len(rest) > 2:
            raise TypeError("create_model_tar() takes at most five positional arguments")
        path_prefix, file_name = (rest + [path_prefix, file_name][len(rest):])
        content = archive_bytes(drift_detection_model, properties, constraints)
        os.makedirs(path_prefix, exist_ok=True)
        path = os.path.join(path_prefix, file_name)
        write_file_atomically(path, content)
        return path

    def _score(self, score, features, batches, batch_size, bar):
        outputs = []
        for start in batches:
            batch = features.iloc[start:start + batch_size]
            output = np.asarray(score(batch))
            if output.ndim == 0 or len(output) != len(batch):
                raise ValueError(
                    "The score function returned {} predictions for {} records".format(
                        output.size if output.ndim == 0 else len(output), len(batch))
                )
            outputs.append(output)
            bar.update(1)
        output = np.concatenate(outputs)
        if output.ndim == 2 and output.shape[1] == 1:
            output = output.ravel()
        self.uses_probabilities = output.ndim == 2
        return output

    def _predicted_labels(self, output):
        if output.ndim == 1:
            return output
        if output.ndim != 2 or output.shape[1] != len(self.classes):
            raise ValueError(
                "The score function returned probabilities for {} classes; the label column has {}".format(
                    output.shape[-1], len(self.classes))
            )
        return self.classes[np.argmax(output, axis=1)]

    def _inputs(self, features, output):
        if (output.ndim == 2) != self.uses_probabilities:
            raise ValueError("The client output must be {} as at training".format(
                "class probabilities" if self.uses_probabilities else "predicted labels"))
        inputs = features.copy()
        for column in self._categorical(features):
            inputs[column] = inputs[column].map(str, na_action="ignore")
        inputs[PREDICTION_COLUMN] = pd.Series(self._predicted_labels(output), index=features.index).map(str)
        if self.uses_probabilities:
            inputs[CONFIDENCE_COLUMN] = np.max(output, axis=1)
        return inputs

    def _categorical(self, features):
        return [
            column for column in self.feature_columns
            if column in self.categorical_columns or not pd.api.types.is_numeric_dtype(features[column])
        ]

    def _estimator(self, inputs, correct, parameters):
        from sklearn.compose import ColumnTransformer
        from sklearn.dummy import DummyClassifier
        from sklearn.ensemble import HistGradientBoostingClassifier
        from sklearn.pipeline import Pipeline
        from sklearn.preprocessing import OrdinalEncoder

        if len(np.unique(correct)) < 2:
            return DummyClassifier(strategy="prior")
        categorical = [column for column in inputs.columns if inputs[column].dtype == object]
        numeric = [column for column in inputs.columns if column not in categorical]
        encoder = OrdinalEncoder(
            handle_unknown="use_encoded_value", unknown_value=np.nan, encoded_missing_value=np.nan,
            max_categories=MAX_CATEGORIES,
        )
        columns = ColumnTransformer([("categories", encoder, categorical), ("numbers", "passthrough", numeric)])
        booster = HistGradientBoostingClassifier(
            categorical_features=[True] * len(categorical) + [False] * len(numeric),
            random_state=RANDOM_STATE, **parameters,
        )
        return Pipeline([("columns", columns), ("booster", booster)])

    def _search(self, inputs, correct, bar):
        # Log loss rewards calibrated probabilities, which the predicted accuracy averages.
        from sklearn.model_selection import StratifiedKFold, cross_val_score

        best, best_loss = dict(CANDIDATES[0]), None
        folds = StratifiedKFold(SEARCH_FOLDS, shuffle=True, random_state=RANDOM_STATE)
        searchable = np.min(np.unique(correct, return_counts=True)[1]) >= SEARCH_FOLDS and len(np.unique(correct)) > 1
        for candidate in CANDIDATES:
            if searchable:
                estimator = self._estimator(inputs, correct, candidate)
                loss = -np.mean(cross_val_score(estimator, inputs, correct, cv=folds, scoring="neg_log_loss"))
                if best_loss is None or loss < best_loss:
                    best, best_loss = dict(candidate), loss
            bar.update(1)
        return best

    def _correct_probability(self, inputs):
        probabilities = self.model.predict_proba(inputs)
        classes = list(self.model.classes_)
        if True not in classes:
            return np.zeros(len(inputs))
        return probabilities[:, classes.index(True)]


def _strata(correct):
    values, counts = np.unique(correct, return_counts=True)
    return correct if len(values) > 1 and counts.min() >= 2 else None


def _report(callback, step, start):
    if callback:
        callback(step, start)


def _now_ms():
    return time.time() * 1000
