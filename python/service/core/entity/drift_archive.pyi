

ARCHIVE_FILE_NAME: str = 'drift_detection_model.tar.gz'

MODEL_MEMBER: str = 'drift_detection_model.pkl'

PROPERTIES_MEMBER: str = 'ddm_properties.json'

CONSTRAINTS_MEMBER: str = 'data_drift_constraints.json'

def archive_bytes(drift_detection_model: object | None, ddm_properties: object | None, constraints_json: object | None) -> object:
    """
    The bytes of a drift archive (gzip tar) holding the pickled model, the properties with "drift_model_version" added (to a copy) and the constraints JSON; None leaves a member out.
    """

def build(drift_detection_model: object | None, ddm_properties: object, constraints_json: object | None) -> tuple:
    """
    (archive bytes, properties member buffer); ddm_properties, a dictionary, receives "drift_model_version".
    """
