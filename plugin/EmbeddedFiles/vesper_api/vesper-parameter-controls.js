// Stand-in until the client scripts arrive: a labelled range control bound to one
// parameter of the patch.
export function createLabelledControl (connection, endpointInfo)
{
    const control = document.createElement ("input");
    control.type = "range";
    control.min = endpointInfo.annotation?.min ?? 0;
    control.max = endpointInfo.annotation?.max ?? 1;
    control.step = endpointInfo.annotation?.step ?? "any";
    control.oninput = () => connection.sendEventOrValue (endpointInfo.endpointID, Number (control.value));
    connection.addParameterListener (endpointInfo.endpointID, (value) => { control.value = value; });
    connection.requestParameterValue (endpointInfo.endpointID);
    return control;
}
